// ovk:// paths end to end over a real S3-compatible server (s3rver on a loopback port):
// listing, sizing and reading through the command table, and the registry's reuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "conn/build_backend.hpp"
#include "conn_fixture.hpp"
#include "storage/settings.hpp"
#include "support/poll.hpp"

// The environment is handed to posix_spawn so that s3rver inherits this process's variables.
extern char** environ;

using nlohmann::json;
using testing_support::ConnCommands;

namespace {

// A port that nothing listens on right now.
int free_port() {
  // Binding to port 0, which the value-initialised address leaves in place, lets the kernel pick a
  // free loopback port. getsockname reads the choice, and the socket is closed so the port can be
  // used by the server.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A successful connect is the sign that the server is listening; polling on it gives the readiness
// check.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// s3rver with bucket "b", its data in a temporary folder, stopped by PID.
class S3rver {
 public:
  // OVK_SOURCE_DIR must be set for the binary to be found. A failed spawn leaves the pid at -1.
  // Otherwise the constructor waits, up to kStartLimit, for the port to accept connections. The
  // wait's result is not checked here, because tests check up() instead.
  explicit S3rver(const std::string& data) : port_(free_port()) {
    const std::string bin = std::string(std::getenv("OVK_SOURCE_DIR")) + "/tests/servers/node_modules/.bin/s3rver";
    const std::string port = std::to_string(port_);
    std::vector<std::string> args{bin, "-d",      data, "-a", "127.0.0.1", "-p", port, "--configure-bucket",
                                  "b", "--silent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    if (pid_ > 0) (void)testing_support::poll_until([this] { return accepts(port_); }, testing_support::kStartLimit);
  }
  // SIGTERM stops the server, and waitpid reaps it so no zombie remains after each test.
  ~S3rver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool up() const { return pid_ > 0 && accepts(port_); }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

class RemoteS3 : public ConnCommands {
 protected:
  // The base class is constructed first, so the temporary folder t exists before the server's data
  // folder is placed under it.
  RemoteS3() : server(t / "s3data") {}

  // A user is set, so the saved secret is used as the signing key, as storage_settings does for
  // S3.
  json s3_record(const std::string& id, const std::string& endpoint) {
    json r = record(id, id, "s3");
    r["bucket"] = "b";
    r["endpoint"] = endpoint;
    r["user"] = "S3RVER";
    return r;
  }
  // Objects are written directly through the storage layer, without a user or keys, so the setup
  // does not depend on the connection commands under test.
  void put_object(const std::string& key, const std::string& body) {
    storage::S3Settings s;
    s.bucket = "b";
    s.endpoint = server.endpoint();
    auto client = storage::build(s);
    ASSERT_TRUE(client) << client.error();
    auto w = (*client)->writer(key);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(body));
    ASSERT_TRUE((*w)->close());
  }

  S3rver server;
};

}  // namespace

TEST_F(RemoteS3, ListSizeAndReadThroughTheCommands) {
  ASSERT_TRUE(server.up());
  const std::string fifty(50, 'x');
  // a.txt holds 50 bytes: 10 'x' followed by 40 'y'.
  put_object("a.txt", fifty.substr(0, 10) + std::string(40, 'y'));
  put_object("sub/b.txt", "bee");
  ASSERT_EQ(save(s3_record("c1", server.endpoint()), json("S3RVER")), "c1");

  // The root listing gets a trailing slash, has no parent, and reports no free space.
  const auto root = json::parse(call("list_dir", {{"path", "ovk://c1"}}));
  EXPECT_EQ(root["path"], "ovk://c1/");
  EXPECT_TRUE(root["parent"].is_null());
  EXPECT_TRUE(root["free_bytes"].is_null());
  // The two entries are a.txt and "sub". "sub" comes from the key prefix of sub/b.txt, and is
  // shown as a directory with size 0.
  ASSERT_EQ(root["entries"].size(), 2u) << root.dump();
  json by_name;
  for (const auto& e : root["entries"]) by_name[e["name"].get<std::string>()] = e;
  EXPECT_EQ(by_name["a.txt"]["size"], 50);
  EXPECT_EQ(by_name["a.txt"]["ext"], "txt");
  EXPECT_EQ(by_name["a.txt"]["is_dir"], false);
  EXPECT_GT(by_name["a.txt"]["mtime_ms"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  EXPECT_EQ(by_name["sub"]["size"], 0);

  const auto sub = json::parse(call("list_dir", {{"path", "ovk://c1/sub"}}));
  EXPECT_EQ(sub["path"], "ovk://c1/sub/");
  EXPECT_EQ(sub["parent"], "ovk://c1/");
  ASSERT_EQ(sub["entries"].size(), 1u);
  EXPECT_EQ(sub["entries"][0]["name"], "b.txt");

  // dir_size counts objects recursively: 50 + 3 = 53 bytes in 2 files.
  EXPECT_EQ(json::parse(call("dir_size", {{"path", "ovk://c1/"}})), json::parse(R"({"files":2,"bytes":53})"));
  // The read starts at offset 10 and asks for 100 bytes. It stops at the end of the object, so the
  // answer is the 40 'y' bytes.
  EXPECT_EQ(call("read_slice", {{"path", "ovk://c1/a.txt"}, {"offset", 10}, {"len", 100}}), std::string(40, 'y'));
  // Reading at the end of the object, or with len 0, answers an empty string.
  EXPECT_EQ(call("read_slice", {{"path", "ovk://c1/a.txt"}, {"offset", 50}, {"len", 100}}), "");
  EXPECT_EQ(call("read_slice", {{"path", "ovk://c1/sub/b.txt"}, {"offset", 1}, {"len", 0}}), "");
}

TEST_F(RemoteS3, RegistryReusesReconnectsAndStoresNoFailure) {
  ASSERT_TRUE(server.up());
  put_object("a.txt", "a");
  ASSERT_EQ(save(s3_record("c1", server.endpoint()), json("S3RVER")), "c1");
  // The fake store counts reads, so the count shows when a backend was built, since building one
  // reads the secret once.
  const int reads_before = secrets->reads;
  ASSERT_EQ(json::parse(call("list_dir", {{"path", "ovk://c1/"}}))["entries"].size(), 1u);
  EXPECT_EQ(secrets->reads, reads_before + 1);

  // A second listing reads neither connections.json nor the secret.
  const std::string saved = testing_support::read_file(file());
  // Breaking the file proves that the cached backend is used without looking the record up again.
  put_file("this is not JSON");
  ASSERT_EQ(json::parse(call("list_dir", {{"path", "ovk://c1/"}}))["entries"].size(), 1u);
  EXPECT_EQ(secrets->reads, reads_before + 1);
  put_file(saved);

  // A save reconnects with the saved settings: here to a server that is not there.
  const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
  // No secret is sent with this save, so the stored one is kept, while the cached backend is
  // dropped. The next listing builds a new backend, reading the secret once, and fails against the
  // dead port.
  ASSERT_EQ(save(s3_record("c1", dead)), "c1");
  EXPECT_TRUE(call("list_dir", {{"path", "ovk://c1/"}}).starts_with("error: "));
  EXPECT_EQ(secrets->reads, reads_before + 2);
  ASSERT_EQ(save(s3_record("c1", server.endpoint())), "c1");
  EXPECT_EQ(json::parse(call("list_dir", {{"path", "ovk://c1/"}}))["entries"].size(), 1u);

  // Failed first uses store nothing, and the next command tries again.
  ASSERT_EQ(save(record("m", "M", "mount")), "m");
  ASSERT_EQ(save(record("s", "S", "sftp")), "s");
  ASSERT_EQ(save(record("up", "U", "SFTP")), "up");
  EXPECT_EQ(call("list_dir", {{"path", "ovk://m/"}}), "error: Unknown connection type: mount");
  EXPECT_EQ(call("list_dir", {{"path", "ovk://s/x"}}), "error: : not a valid host name");
  EXPECT_EQ(call("dir_size", {{"path", "ovk://up"}}), "error: Unknown connection type: SFTP");
  EXPECT_EQ(call("list_dir", {{"path", "ovk://nope/"}}), "error: No connection named nope");
  EXPECT_EQ(call("read_slice", {{"path", "ovk://nope/a"}, {"offset", 0}, {"len", 1}}),
            "error: No connection named nope");
  // None of these failures is cached, so the next command tries again.
  for (const char* id : {"m", "s", "up", "nope"}) EXPECT_FALSE(reg->cached(id).has_value()) << id;
}

TEST_F(RemoteS3, TestConnectionCountsTheRootAndKeepsTheBackEnd) {
  ASSERT_TRUE(server.up());
  put_object("a.txt", "a");
  put_object("b.txt", "b");
  put_object("sub/c.txt", "c");
  ASSERT_EQ(save(s3_record("c1", server.endpoint()), json("S3RVER")), "c1");
  // The root holds a.txt, b.txt and the "sub" prefix, which makes 3 entries. The successful test
  // also leaves the backend cached.
  EXPECT_EQ(call("test_connection", {{"id", "c1"}}), "\"Connected. 3 entries at the root.\"");
  EXPECT_TRUE(reg->cached("c1").has_value());

  // A server that is not there: the storage layer's own text, nothing cached.
  ASSERT_EQ(save(s3_record("down", "http://127.0.0.1:" + std::to_string(free_port()))), "down");
  // The exact text comes from the storage layer, so only the error prefix and the absence of
  // "Connected" are checked.
  const std::string down = call("test_connection", {{"id", "down"}});
  EXPECT_TRUE(down.starts_with("error: ")) << down;
  EXPECT_FALSE(down.find("Connected") != std::string::npos) << down;
  EXPECT_EQ(call("test_connection", {{"id", "nope"}}), "error: No connection named nope");
  // An unknown kind can still be saved; the failure comes only when a backend is built.
  ASSERT_EQ(save(record("odd", "odd", "gopher")), "odd");
  EXPECT_EQ(call("test_connection", {{"id", "odd"}}), "error: Unknown connection type: gopher");
}

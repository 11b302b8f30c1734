// ovk:// paths of a saved SFTP connection through the real commands: listing, sizing and
// reading, the cached session shared by concurrent commands.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "app/service_context.hpp"
#include "browse/remote_branch.hpp"
#include "conn/build_backend.hpp"
#include "conn_fixture.hpp"
#include "servers/sshd.hpp"
#include "sftp/sftp_place.hpp"

namespace {

using nlohmann::json;
using testing_support::write_file;

class RemoteSftp : public testing_support::ConnCommands {
 protected:
  static void SetUpTestSuite() {
    server_ = new sshd_test::Sshd();
    keys_ = new testing_support::TempDir();
    server_->authorize(sshd_test::make_key(*keys_ / "id", "ed25519"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
  }
  void SetUp() override { home.write_known_hosts(sshd_test::keyscan(server_->port(), "ed25519")); }

  static sshd_test::Sshd& server() { return *server_; }

  json sftp_record(const std::string& id, const std::string& root) {
    json r = record(id, id, "sftp");
    r["host"] = "127.0.0.1";
    r["port"] = server().port();
    r["user"] = sshd_test::kTestUser;
    r["key_path"] = *keys_ / "id";
    r["root"] = root;
    return r;
  }
  // "name/" for folders, "name" for the rest, in the listing's order.
  std::string names(const std::string& path) {
    const std::string r = call("list_dir", {{"path", path}});
    if (r.starts_with("error: ")) return r;
    std::vector<std::string> out;
    const json listing = json::parse(r);
    for (const auto& e : listing["entries"])
      out.push_back(e["name"].get<std::string>() + (e["is_dir"].get<bool>() ? "/" : ""));
    std::sort(out.begin(), out.end());
    std::string joined;
    for (const auto& n : out) joined += (joined.empty() ? "" : ",") + n;
    return joined;
  }

  sshd_test::TestHome home;

 private:
  static inline sshd_test::Sshd* server_ = nullptr;
  static inline testing_support::TempDir* keys_ = nullptr;
};

std::string pattern(std::size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(RemoteSftp, ListSizeAndReadThroughTheCommands) {
  const std::string top = server().login_dir() + "/t";
  write_file(top + "/a.txt", "hello world");
  write_file(top + "/sub/b.txt", "bb");
  write_file(top + "/.hidden", "");
  ASSERT_EQ(::symlink((top + "/sub").c_str(), (top + "/link").c_str()), 0);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = top + "/sock";
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  sshd_test::give_to_test_account(top);

  // The login folder, whether the root is empty or "/".
  ASSERT_EQ(save(sftp_record("e", "")), "e");
  ASSERT_EQ(save(sftp_record("s", "/")), "s");
  EXPECT_EQ(names("ovk://e/"), "t/");
  EXPECT_EQ(names("ovk://s"), "t/");
  // A folder link and a socket are no folders; "." and ".." are left out.
  EXPECT_EQ(names("ovk://e/t"), ".hidden,a.txt,link,sock,sub/");
  const json listing = json::parse(call("list_dir", {{"path", "ovk://e/t/"}}));
  EXPECT_EQ(listing["path"], "ovk://e/t/");
  EXPECT_EQ(listing["parent"], "ovk://e/");
  EXPECT_TRUE(listing["free_bytes"].is_null());
  for (const auto& e : listing["entries"]) {
    if (e["name"] == "a.txt") {
      EXPECT_EQ(e["size"], 11);
      EXPECT_EQ(e["ext"], "txt");
      EXPECT_GT(e["mtime_ms"].get<std::uint64_t>(), 1'600'000'000'000u);
      EXPECT_EQ(e["mtime_ms"].get<std::uint64_t>() % 1000, 0u);
    }
    if (e["name"] == ".hidden") {
      EXPECT_TRUE(e["hidden"].get<bool>());
    }
    if (e["name"] == "sub") {
      EXPECT_EQ(e["size"], 0);
    }
  }

  // An absolute start folder, with its trailing slash; a missing one names the path.
  ASSERT_EQ(save(sftp_record("x", top + "/")), "x");
  EXPECT_EQ(names("ovk://x/sub/"), "b.txt");
  ASSERT_EQ(save(sftp_record("m", top + "/none/")), "m");
  EXPECT_EQ(call("list_dir", {{"path", "ovk://m/"}}), "error: " + top + "/none: No such file");
  EXPECT_EQ(call("list_dir", {{"path", "ovk://x/nope/"}}), "error: " + top + "/nope: No such file");

  // Sizing is one level: the folder's own files (the link and the socket count).
  EXPECT_EQ(json::parse(call("dir_size", {{"path", "ovk://x/sub"}})), json::parse(R"({"files":1,"bytes":2})"));
  const json top_size = json::parse(call("dir_size", {{"path", "ovk://x/"}}));
  EXPECT_EQ(top_size["files"], 4);
  EXPECT_EQ(call("dir_size", {{"path", "ovk://x/nope"}}), "error: No such file");

  EXPECT_EQ(call("read_slice", {{"path", "ovk://x/a.txt"}, {"offset", 6}, {"len", 100}}), "world");
  EXPECT_EQ(call("read_slice", {{"path", "ovk://x/a.txt"}, {"offset", 11}, {"len", 5}}), "");
  EXPECT_EQ(call("read_slice", {{"path", "ovk://x/a.txt"}, {"offset", 500}, {"len", 5}}), "");
  EXPECT_EQ(call("read_slice", {{"path", "ovk://x/a.txt"}, {"offset", 0}, {"len", 0}}), "");
  EXPECT_EQ(call("read_slice", {{"path", "ovk://x/gone.txt"}, {"offset", 0}, {"len", 5}}),
            "error: " + top + "/gone.txt: No such file");
}

TEST_F(RemoteSftp, ASliceIsCappedAt2MiB) {
  const std::string body = pattern(3'000'000);
  write_file(server().login_dir() + "/big.bin", body);
  sshd_test::give_to_test_account(server().login_dir() + "/big.bin");
  ASSERT_EQ(save(sftp_record("b", "")), "b");
  const std::string got = call("read_slice", {{"path", "ovk://b/big.bin"}, {"offset", 0}, {"len", 3'000'000}});
  EXPECT_EQ(got.size(), 2'097'152u);
  EXPECT_TRUE(got == body.substr(0, 2'097'152));
  const std::string tail = call("read_slice", {{"path", "ovk://b/big.bin"}, {"offset", 2'999'990}, {"len", 100}});
  EXPECT_TRUE(tail == body.substr(2'999'990));
}

TEST_F(RemoteSftp, ConcurrentCommandsShareOneCachedSession) {
  const std::string body = pattern(1'500'000);
  const std::string dir = server().login_dir() + "/c";
  write_file(dir + "/f.bin", body);
  write_file(dir + "/g.txt", "g");
  sshd_test::give_to_test_account(dir);
  ASSERT_EQ(save(sftp_record("c", "")), "c");
  // The first use connects and caches; the threads then all use that one session.
  ASSERT_EQ(names("ovk://c/c"), "f.bin,g.txt");
  const auto cached = reg->cached("c");
  ASSERT_TRUE(cached.has_value());
  const sftp::Shared first = conn::sftp_session(*cached->place);
  ASSERT_NE(first, nullptr);

  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        const std::uint64_t offset = static_cast<std::uint64_t>(i) * 150'001 + static_cast<std::uint64_t>(round) * 7;
        if (i == 3) {
          // A transfer's reader on the same session, its requests owed between reads
          // while the other threads' commands run.
          auto r = first->open_read(dir + "/f.bin");
          if (!r) {
            errors[i] = r.error();
            continue;
          }
          std::string got, chunk(100'000, '\0');
          for (;;) {
            auto n = (*r)->read(chunk);
            if (!n) {
              errors[i] = n.error();
              break;
            }
            if (*n == 0) break;
            got.append(chunk.data(), *n);
          }
          if (errors[i].empty() && got != body) errors[i] = "wrong bytes from the reader";
        } else if (i % 2 == 0) {
          auto got = browse::read_slice_remote(app::conn_context(app), *reg, "ovk://c/c/f.bin", offset, 300'000);
          if (!got) {
            errors[i] = got.error();
          } else if (got->data != body.substr(offset, 300'000)) {
            errors[i] = "wrong bytes at " + std::to_string(offset);
          }
        } else {
          auto got = browse::list_remote(app::conn_context(app), *reg, "ovk://c/c");
          if (!got) {
            errors[i] = got.error();
          } else if (got->entries.size() != 2) {
            errors[i] = "wrong listing";
          }
        }
      }
    });
  }
  for (auto& worker : threads) worker.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(errors[i], "") << i;
  const auto after = reg->cached("c");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(conn::sftp_session(*after->place), first);
}

// Holds processes stopped (SIGSTOP) and lets them run again when it goes, whatever the
// test's outcome.
class Stopped {
 public:
  explicit Stopped(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (const pid_t p : pids_) ::kill(p, SIGSTOP);
  }
  ~Stopped() {
    for (const pid_t p : pids_) ::kill(p, SIGCONT);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  [[nodiscard]] std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// A server that goes silent mid-session (its session processes stopped: the kernel still
// takes the bytes, nothing answers) fails the request in progress after 10 s, and with it
// every command that was waiting for the session's lock; the next command connects anew.
TEST_F(RemoteSftp, ASilentServerFailsWaitingRequestsAndTheNextCommandReconnects) {
  // Larger than what the reader keeps in flight past its first read, so that reading on
  // needs answers the stopped server never sends.
  const std::string body = pattern(8'000'000);
  const std::string dir = server().login_dir() + "/q";
  write_file(dir + "/f.bin", body);
  sshd_test::give_to_test_account(dir);
  ASSERT_EQ(save(sftp_record("q", "")), "q");
  ASSERT_EQ(names("ovk://q/q"), "f.bin");
  const sftp::Shared stale = conn::sftp_session(*reg->cached("q")->place);
  // A transfer's pipelined reader, part way through the file.
  auto reader = stale->open_read(dir + "/f.bin");
  ASSERT_TRUE(reader.has_value()) << reader.error();
  std::string first(1 << 20, '\0');
  ASSERT_EQ((*reader)->read(first), Result<std::size_t>(first.size()));
  ASSERT_TRUE(first == body.substr(0, first.size()));

  const std::string silent = "127.0.0.1:" + std::to_string(server().port()) + ": the server did not answer within 10 s";
  std::string read_error, slice_error, list_error;
  std::chrono::steady_clock::duration took{};
  {
    const Stopped stopped(server().session_processes());
    ASSERT_GE(stopped.size(), 1u);
    const auto started = std::chrono::steady_clock::now();
    std::thread pipelined([&] {
      // What had come before the stop is handed out; then the reader waits, and fails.
      std::string more(1 << 20, '\0');
      std::uint64_t total = first.size();
      for (;;) {
        auto got = (*reader)->read(more);
        if (!got) {
          read_error = got.error();
          break;
        }
        if (*got == 0 || !(more.compare(0, *got, body, total, *got) == 0)) {
          read_error = "read to " + std::to_string(total) + (*got == 0 ? ", then the end" : ", then wrong bytes");
          break;
        }
        total += *got;
      }
    });
    std::thread sliced([&] {
      auto got = browse::read_slice_remote(app::conn_context(app), *reg, "ovk://q/q/f.bin", 5, 1000);
      slice_error = got ? "read " + std::to_string(got->data.size()) + " bytes" : got.error();
    });
    auto listed = browse::list_remote(app::conn_context(app), *reg, "ovk://q/q");
    list_error = listed ? "listed" : listed.error().text;
    pipelined.join();
    sliced.join();
    took = std::chrono::steady_clock::now() - started;
  }
  EXPECT_EQ(read_error, silent);
  // The link failed, not the paths: every message names the link alone.
  EXPECT_EQ(slice_error, silent);
  EXPECT_EQ(list_error, silent);
  // Failed, not hung: the bound is 10 s; a loaded machine may add some.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(stale->broken());
  // The reader stays failed; the next command replaces the dead session.
  std::string more(10, '\0');
  EXPECT_FALSE((*reader)->read(more).has_value());
  EXPECT_EQ(call("read_slice", {{"path", "ovk://q/q/f.bin"}, {"offset", 2'999'990}, {"len", 100}}),
            body.substr(2'999'990, 100));
  EXPECT_EQ(names("ovk://q/q"), "f.bin");
  const sftp::Shared fresh = conn::sftp_session(*reg->cached("q")->place);
  EXPECT_NE(fresh, stale);
  EXPECT_FALSE(fresh->broken());
}

TEST_F(RemoteSftp, HostKeyRefusalAndAFailedFirstUseStoreNothing) {
  home.write_known_hosts("");
  ASSERT_EQ(save(sftp_record("h", "")), "h");
  EXPECT_EQ(call("list_dir", {{"path", "ovk://h/"}}),
            "error: UNKNOWN_HOST127.0.0.1: host key is not in ~/.ssh/known_hosts, or does not match the recorded "
            "one. Verify the server, then run: ssh -p " +
                std::to_string(server().port()) + " 127.0.0.1");
  EXPECT_FALSE(reg->cached("h").has_value());
  // Trusting new hosts records the key in the config dir, not in ~/.ssh/known_hosts.
  json trusting = sftp_record("h", "");
  trusting["trust_new_host"] = true;
  ASSERT_EQ(save(trusting), "h");
  EXPECT_FALSE(names("ovk://h/").starts_with("error: "));
  EXPECT_TRUE(reg->cached("h").has_value());
  EXPECT_EQ(testing_support::read_file(home.known_hosts()), "");
  const std::string own = testing_support::read_file(dir() + "/known_hosts");
  EXPECT_TRUE(own.starts_with("[127.0.0.1]:" + std::to_string(server().port()) + " ssh-ed25519 ")) << own;
}

}  // namespace

// The loopback media server over real sockets: what it serves, what it refuses, and that
// its token never shows in what it answers.
#include "shell/media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/percent.hpp"
#include "base/unique_fd.hpp"
#include "shell/page_policy.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// One parsed HTTP answer; header names are lower-cased by parse so lookups do not depend on the
// server's casing, and a repeated header keeps only its last value.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends `request` as is and reads until the server closes the connection.
std::string exchange(std::uint16_t port, const std::string& request) {
  // Returns the literal "connect failed" when nothing accepts on the port, which the stop test
  // compares against to tell that no server listens any more.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return "connect failed";
  // send may take only part of the buffer, so the loop moves on by what was taken; MSG_NOSIGNAL
  // turns a closed peer into an error return instead of a SIGPIPE that would end the test process.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // With a 10 second receive timeout, a server that never closes makes recv fail and the loop end,
  // so a kept-alive connection cannot hang the test; otherwise reading stops at the server's close
  // (recv returns 0).
  timeval limit{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Splits a stream of answers (bodies sized by Content-Length) into its answers.
std::vector<Answer> parse(std::string text, bool head = false) {
  std::vector<Answer> out;
  // Each pass takes one answer: the head runs to the first blank line, and a tail with no complete
  // head is dropped.
  while (!text.empty()) {
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) break;
    Answer a;
    const std::string head_text = text.substr(0, end);
    // The status is read at a fixed offset: in "HTTP/1.1 206 Partial Content" characters 9 to 11
    // are "206".
    a.status = std::stoi(head_text.substr(9, 3));
    // Every line after the status line is a header, split at its first colon; the value starts two
    // characters on, so one space after the colon is assumed.
    std::size_t line = head_text.find("\r\n");
    while (line != std::string::npos) {
      const auto next = head_text.find("\r\n", line + 2);
      const std::string h = head_text.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      const auto colon = h.find(':');
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = h.substr(colon + 2);
      line = next;
    }
    // A HEAD answer states a length but carries no body, so its length counts as zero; e.g. for
    // bytes=100-199 the body is 100 bytes and the next answer starts at end + 4 + 100.
    const std::size_t length =
        head || !a.headers.contains("content-length") ? 0 : std::stoul(a.headers["content-length"]);
    a.body = text.substr(end + 4, length);
    // The erase is clamped to the text's size, so a body cut short by the close ends the loop on
    // the next pass instead of throwing.
    text.erase(0, std::min(text.size(), end + 4 + length));
    out.push_back(std::move(a));
  }
  return out;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = shell::MediaServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
    base_ = server_->base_url();
    // The token is taken as what lies between the origin plus one character and the base URL's
    // last character.
    token_ = base_.substr(server_->origin().size() + 1);
    token_.pop_back();
    // The content is 1000 numbered lines, 9890 bytes in all, so the ranges 100-199 and 5000-5009
    // fall inside it and 999999 lies past its end.
    for (int i = 0; i < 1000; ++i) content_ += "frame " + std::to_string(i) + "\n";
    // The name holds a space, so requests must percent-encode it; the path write_file returns is
    // the one requests name.
    file_ = write_file(dir_ / "clip one.webm", content_);
  }

  // The request path of `file` under `token`.
  static std::string target(const std::string& token, const std::string& file) {
    // The whole file path is encoded as one component after the token segment.
    return "/" + token + "/" + base::percent_encode(file, base::kComponentUnreserved);
  }

  Answer ask(const std::string& method, const std::string& path, const std::string& extra = "",
             const std::string& host = "") {
    // Connection: close makes the server end the connection after its answer, which is what ends
    // exchange's read; anything but exactly one answer fails the test and yields a default Answer
    // with status 0.
    const std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + (host.empty() ? host_ : host) + "\r\n" +
                            extra + "Connection: close\r\n\r\n";
    auto answers = parse(exchange(server_->port(), req), method == "HEAD");
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{} : answers.front();
  }

  TempDir dir_;
  std::unique_ptr<shell::MediaServer> server_;
  std::string host_, base_, token_, content_, file_;
};

TEST_F(MediaServerTest, ServesTheFileWholeAndByRangeWithTheAssetHeaders) {
  EXPECT_EQ(server_->origin(), "http://" + host_);
  EXPECT_GE(token_.size(), 32u);  // at least 128 bits in hex

  const Answer whole = ask("GET", target(token_, file_));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content_);
  EXPECT_EQ(whole.headers.at("content-type"), "video/webm");
  EXPECT_EQ(whole.headers.at("accept-ranges"), "bytes");
  EXPECT_EQ(whole.headers.at("content-security-policy"), shell::kAssetPolicy);
  EXPECT_EQ(whole.headers.at("x-content-type-options"), "nosniff");
  EXPECT_FALSE(whole.headers.contains("access-control-allow-origin"));

  const Answer part = ask("GET", target(token_, file_), "Range: bytes=100-199\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content_.substr(100, 100));
  EXPECT_EQ(part.headers.at("content-range"), "bytes 100-199/" + std::to_string(content_.size()));

  // A suffix range: bytes=-10 asks for the last 10 bytes of the file.
  const Answer tail = ask("GET", target(token_, file_), "Range: bytes=-10\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content_.substr(content_.size() - 10));

  const Answer past = ask("GET", target(token_, file_), "Range: bytes=999999-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers.at("content-range"), "bytes */" + std::to_string(content_.size()));

  const Answer head = ask("HEAD", target(token_, file_));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(content_.size()));
  EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, KeepsTheConnectionForTheNextRangeAsAPlayerSeeks) {
  const std::string path = target(token_, file_);
  // Three requests in one send on one connection; only the last asks to close, so the server must
  // keep the connection open across the first two.
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=0-9\r\n\r\n" + "GET " +
                          path + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=5000-5009\r\n\r\n" + "HEAD " + path +
                          " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n";
  std::string text = exchange(server_->port(), req);
  // The HEAD answer has a length but no body: parse it on its own.
  const auto last = text.rfind("HTTP/1.1 ");
  // The bodies are "frame" lines holding no status line, so the last "HTTP/1.1 " found marks the
  // start of the HEAD answer.
  auto answers = parse(text.substr(0, last));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, content_.substr(0, 10));
  EXPECT_EQ(answers[1].body, content_.substr(5000, 10));
  EXPECT_EQ(answers[1].headers.at("connection"), "keep-alive");
  EXPECT_EQ(parse(text.substr(last), true).at(0).status, 200);
}

TEST_F(MediaServerTest, RefusesWhatTheTokenHostAndAssetRulesDoNotAdmit) {
  write_file(dir_ / "sub/inner.txt", "x");
  // The wrong token has the real one's length, so a length check alone cannot be what refuses it.
  const std::string other = std::string(token_.size(), 'a');
  struct Row {
    const char* what;
    std::string method, path, host;
    int status;
  };
  const std::vector<Row> rows = {
      {"wrong token", "GET", target(other, file_), "", 403},
      {"token cut short", "GET", target(token_.substr(0, token_.size() - 1), file_), "", 403},
      {"token only in the query", "GET",
       "/" + base::percent_encode(file_, base::kComponentUnreserved) + "?token=" + token_, "", 403},
      {"no token", "GET", "/" + base::percent_encode(file_, base::kComponentUnreserved), "", 403},
      {"bare root", "GET", "/", "", 403},
      {"wrong host name", "GET", target(token_, file_), "localhost:" + std::to_string(server_->port()), 403},
      {"other site's name", "GET", target(token_, file_), "attacker.example:" + std::to_string(server_->port()), 403},
      {"host without port", "GET", target(token_, file_), "127.0.0.1", 403},
      {"relative path", "GET", target(token_, "etc/hostname"), "", 404},
      {"missing file", "GET", target(token_, dir_ / "none.webm"), "", 404},
      {"folder", "GET", target(token_, dir_ / "sub"), "", 403},
      // Read up to the NUL, this would name the file itself.
      {"NUL after the file's name", "GET", target(token_, file_ + std::string("\0.txt", 5)), "", 404},
      {"NUL alone", "GET", "/" + token_ + "/%00", "", 404},
      {"POST", "POST", target(token_, file_), "", 405},
      {"PUT", "PUT", target(token_, file_), "", 405},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // POST and PUT carry a declared three-byte body "abc", so the server receives a complete
    // request before refusing it.
    const std::string body = row.method == "POST" || row.method == "PUT" ? "Content-Length: 3\r\n" : "";
    const std::string raw = exchange(
        server_->port(), row.method + " " + row.path + " HTTP/1.1\r\nHost: " + (row.host.empty() ? host_ : row.host) +
                             "\r\n" + body + "Connection: close\r\n\r\n" + (body.empty() ? "" : "abc"));
    const auto answers = parse(raw);
    ASSERT_EQ(answers.size(), 1u) << raw;
    EXPECT_EQ(answers[0].status, row.status);
    // Whatever the refusal, the raw answer, headers included, must hold neither the token nor the
    // file's first 20 bytes.
    EXPECT_EQ(raw.find(token_), std::string::npos) << raw;
    EXPECT_EQ(raw.find(content_.substr(0, 20)), std::string::npos);
    // Refusals other than the folder row must answer with the body "refused".
    if (row.status == 403 && std::string_view(row.what) != "folder") {
      EXPECT_EQ(answers[0].body, "refused");
    }
  }
}

TEST_F(MediaServerTest, EachRunHasItsOwnTokenAndPortAndStopsWithItsOwner) {
  auto second = shell::MediaServer::start();
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->base_url(), base_);
  // This run's token opens nothing on the other run's server.
  const std::string req = "GET " + target(token_, file_) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*second)->port()) +
                          "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(parse(exchange((*second)->port(), req)).at(0).status, 403);

  // A connection left open does not hold the server up; afterwards nothing listens.
  const std::uint16_t port = (*second)->port();
  base::UniqueFd idle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  // The second server is destroyed while a connection to it sits open; the test only goes on if
  // that does not block, and after it the port refuses connections.
  second->reset();
  EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
}

TEST(PagePolicy, AdmitsMediaFromTheOneLoopbackOriginOnly) {
  const std::string origin = "http://127.0.0.1:43117";
  const std::string policy = shell::page_policy(origin);
  EXPECT_NE(policy.find("media-src 'self' asset: blob: " + origin + ";"), std::string::npos) << policy;
  // The origin appears once, in media-src; nothing wider is admitted anywhere.
  EXPECT_EQ(policy.find(origin), policy.rfind(origin));
  for (const char* wider : {"http: ", "http:;", "https:", "http://127.0.0.1;", "http://127.0.0.1 ",
                            "http://127.0.0.1:*", "localhost", "*", "ws:"}) {
    EXPECT_EQ(policy.find(wider), std::string::npos) << wider;
  }
  // Without a media server the policy is the plain one.
  const std::string plain = shell::page_policy("");
  // With an empty origin no http source of any kind may appear.
  EXPECT_EQ(plain.find("http"), std::string::npos);
  EXPECT_NE(plain.find("media-src 'self' asset: blob:;"), std::string::npos);
}

// A connection that has sent a part of a header, the way a stalled peer holds one.
base::UniqueFd stalled(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return {};
  // Only the request line is sent, never the blank line that ends a header, so the server waits on
  // an unfinished header.
  const std::string part = "GET / HTTP/1.1\r\n";
  (void)::send(fd.get(), part.data(), part.size(), MSG_NOSIGNAL);
  return fd;
}

// Whether the server has ended the connection, looked at until `within` has passed.
bool ended(int fd, std::chrono::milliseconds within) {
  // Polls in 20 ms slices until the deadline; a readable socket whose recv gives 0 or an error
  // counts as ended, and with a zero wait the loop still polls once.
  const auto deadline = std::chrono::steady_clock::now() + within;
  char buf[4096];
  do {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST_F(MediaServerTest, IdlePeersCannotShutThePlayerOut) {
  // This server's header deadline is 300 ms, so the stalled peer should be let go far inside the
  // 20 s wait.
  auto quick = shell::MediaServer::start(std::chrono::milliseconds(300));
  ASSERT_TRUE(quick) << quick.error();
  const auto idle = stalled((*quick)->port());
  ASSERT_TRUE(idle);
  EXPECT_TRUE(ended(idle.get(), std::chrono::milliseconds(20000))) << "a header never finished held its connection";

  // Every place taken by a stalled peer (the server's default deadline is far off): the
  // player's request still gets its answer, and the longest-waiting peer is the one let go.
  std::vector<base::UniqueFd> peers;
  // Every one of kMaxConnections places on the fixture's server, whose default deadline is far
  // off, is filled with a stalled peer before the real request comes.
  for (std::size_t i = 0; i < shell::kMaxConnections; ++i) {
    peers.push_back(stalled(server_->port()));
    ASSERT_TRUE(peers.back());
  }
  // Connections are taken in the order they came: the request is the one over the cap.
  const auto answer = ask("GET", target(token_, file_));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, content_);
  // Only the first stalled peer is expected to be closed to make room.
  EXPECT_TRUE(ended(peers.front().get(), std::chrono::milliseconds(20000))) << "the oldest idle peer was kept";
  for (std::size_t i = 1; i < peers.size(); ++i) {
    // A zero wait means one 20 ms poll, enough to see a close already made but not to wait for
    // one.
    EXPECT_FALSE(ended(peers[i].get(), std::chrono::milliseconds(0))) << "peer " << i << " was let go too";
  }
}

}  // namespace

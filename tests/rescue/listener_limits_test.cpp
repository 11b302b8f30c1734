// The listener against peers that connect and never finish: the deadlines, the connection
// cap, and what the process keeps of its descriptors and memory while they hold on. The
// hostile peers run in a child process, as another local program would.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/list_local.hpp"
#include "fs/read_slice.hpp"
#include "media/verify.hpp"
#include "media_fixtures.hpp"
#include "rescue/listener_server.hpp"
#include "support/temp_dir.hpp"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Restores the limits every later server takes, whatever the test did.
struct LimitsFor {
  explicit LimitsFor(const rescue::ServerLimits& l) { rescue::set_server_limits(l); }
  ~LimitsFor() { rescue::set_server_limits(rescue::kServerLimits); }
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Reads until the server ends the connection; false when it is still open at the deadline.
bool ended_by_server(int fd, Clock::duration within) {
  const auto deadline = Clock::now() + within;
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

std::string answer_of(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "";
  send_all(fd, request);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find("\r\n\r\n") != std::string::npos && out.find("\"ok\":true") != std::string::npos) break;
  }
  ::close(fd);
  return out;
}

std::string health_request(std::uint16_t port) {
  return "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// The server's answer to /health once it answers "200 OK", else its last answer after
// 20 s: places the server held are given back only once it has seen their closes, which
// a loaded machine may delay.
std::string healthy_answer(std::uint16_t port) {
  std::string answer;
  for (const auto deadline = Clock::now() + 20s;
       Clock::now() < deadline && answer.find("200 OK") == std::string::npos;) {
    answer = answer_of(port, health_request(port));
  }
  return answer;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

std::uint64_t vm_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// A child process that opens `count` connections, sends each `head` and then `body_bytes`
// bytes of body, reports on the pipe (one byte) once every send was tried, and, when
// `await_end`, reports a second byte once the server has ended every connection. It
// lives until killed.
struct Peer {
  pid_t pid = -1;
  int report = -1;

  Peer(std::uint16_t port, int count, const std::string& head, std::size_t body_bytes, bool await_end) {
    // Everything the child needs is made before the fork: it only makes system calls.
    const std::vector<char> body(body_bytes, 'x');
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<int> held(static_cast<std::size_t>(count), -1);
    std::vector<pollfd> polls(static_cast<std::size_t>(count));
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      rlimit lim{};
      ::getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = lim.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &lim);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
        held[static_cast<std::size_t>(i)] = fd;
        timeval t{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) <= 0) continue;
        for (std::size_t at = 0; at < body.size();) {
          const ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
      }
      const char one = '1';
      (void)!::write(fds[1], &one, 1);
      if (await_end) {
        char sink[65536];
        for (;;) {
          nfds_t n = 0;
          for (const int fd : held) {
            if (fd >= 0) polls[n++] = pollfd{fd, POLLIN, 0};
          }
          if (n == 0) break;
          if (::poll(polls.data(), n, 1000) <= 0) continue;
          for (nfds_t i = 0; i < n; ++i) {
            if (polls[i].revents == 0) continue;
            if (::recv(polls[i].fd, sink, sizeof sink, 0) > 0) continue;
            ::close(polls[i].fd);
            for (int& fd : held) {
              if (fd == polls[i].fd) fd = -1;
            }
          }
        }
        (void)!::write(fds[1], &one, 1);
      }
      for (;;) ::pause();
    }
    ::close(fds[1]);
    report = fds[0];
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (report >= 0) ::close(report);
  }

  // Waits for the next report, calling `meanwhile` every few milliseconds.
  template <class Fn>
  bool next_report(Clock::duration within, Fn meanwhile) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      meanwhile();
      pollfd p{report, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char c;
      return ::read(report, &c, 1) == 1;
    }
    return false;
  }
};

TEST(ListenerLimits, StalledHeaderAndStalledBodyAreEndedAtTheirDeadlines) {
  const LimitsFor limits({300ms, 600ms, 64});
  auto bound = rescue::serve(kToken, std::make_shared<rescue::Store>(), 0);
  ASSERT_TRUE(bound) << bound.error();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*bound) + "\r\n";

  const int header = connect_to(*bound);
  const int body = connect_to(*bound);
  const int trickle = connect_to(*bound);
  ASSERT_GE(std::min({header, body, trickle}), 0);
  send_all(header, "GET /queue HTTP/1.1\r\n" + host);
  send_all(body, "POST /deleted HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nx-ovk-token: " + kToken +
                     "\r\nContent-Length: 100\r\n\r\n{\"media_keys\":");
  // A header that keeps arriving a byte at a time still has one deadline for the whole.
  const std::string slow = "GET /health HTTP/1.1\r\n" + host + "X-Pad: " + std::string(400, 'p');
  bool trickle_ended = false;
  const auto trickle_until = Clock::now() + 20s;
  for (std::size_t i = 0; i < slow.size() && Clock::now() < trickle_until; ++i) {
    if (::send(trickle, &slow[i], 1, MSG_NOSIGNAL) != 1 || ended_by_server(trickle, 20ms)) {
      trickle_ended = true;
      break;
    }
  }
  EXPECT_TRUE(trickle_ended) << "a header sent a byte every 20 ms was still being read after all of its " << slow.size()
                             << " bytes";
  EXPECT_TRUE(ended_by_server(header, 20s)) << "an unfinished header held its connection for 20 s";
  EXPECT_TRUE(ended_by_server(body, 20s)) << "an unfinished body held its connection for 20 s";
  for (const int fd : {header, body, trickle}) ::close(fd);
  const std::string answer = healthy_answer(*bound);
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << "last answer: " << answer;
}

// Over the cap, a new connection takes the place of the one that has waited longest for
// its first header, in the order they came; the token's request gets a place that way.
TEST(ListenerLimits, ConnectionsBeyondTheCapTakeTheLongestIdlePlace) {
  const LimitsFor limits({std::chrono::milliseconds(60000), std::chrono::milliseconds(60000), 8});
  auto bound = rescue::serve(kToken, std::make_shared<rescue::Store>(), 0);
  ASSERT_TRUE(bound) << bound.error();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*bound) + "\r\n";
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connect_to(*bound));
    ASSERT_GE(idle.back(), 0);
    send_all(idle.back(), "GET /health HTTP/1.1\r\n");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const int extra = connect_to(*bound);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(ended_by_server(idle[i], 20s)) << "idle connection " << i << " kept its place";
    for (std::size_t later = i + 1; later < idle.size(); ++later) {
      pollfd p{idle[later], POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0) << "idle connection " << later << " was ended before " << i;
    }
    ::close(idle[i]);
    idle[i] = extra;
  }
  const std::string answer =
      answer_of(*bound, "GET /queue HTTP/1.1\r\n" + host + "x-ovk-token: " + kToken + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"({"items":[]})"), std::string::npos) << answer;
  for (const int fd : idle) ::close(fd);
}

// Connections in a request, or kept after answering one, keep their places: while every
// place is so used, a new connection is closed at accept, and room returns once one ends.
TEST(ListenerLimits, PlacesInUseAreKeptAndRoomReturns) {
  const LimitsFor limits({std::chrono::milliseconds(60000), std::chrono::milliseconds(60000), 4});
  auto bound = rescue::serve(kToken, std::make_shared<rescue::Store>(), 0);
  ASSERT_TRUE(bound) << bound.error();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*bound) + "\r\n";
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect_to(*bound));
    ASSERT_GE(held.back(), 0);
    send_all(held.back(), "GET /queue?wait_ms=60000 HTTP/1.1\r\n" + host + "x-ovk-token: " + kToken + "\r\n\r\n");
  }
  // The fourth place answers a request and stays open; by its answer the server has read
  // the long polls' headers sent before it.
  held.push_back(connect_to(*bound));
  ASSERT_GE(held.back(), 0);
  send_all(held.back(), "GET /health HTTP/1.1\r\n" + host + "\r\n");
  std::string kept;
  char buf[4096];
  for (const auto deadline = Clock::now() + 20s;
       kept.find("\"ok\":true") == std::string::npos && Clock::now() < deadline;) {
    pollfd p{held.back(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(held.back(), buf, sizeof buf, 0);
    if (n <= 0) break;
    kept.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(kept.find("200 OK"), std::string::npos) << kept;
  for (int i = 0; i < 3; ++i) {
    const int extra = connect_to(*bound);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(ended_by_server(extra, 20s)) << "connection " << 5 + i << " was kept while 4 were in use";
    ::close(extra);
  }
  for (const int fd : held) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection in use was ended";
  }
  ::close(held.back());
  held.pop_back();
  const std::string answer = healthy_answer(*bound);
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << "last answer: " << answer;
  for (const int fd : held) ::close(fd);
}

// 64 peers that each hold an unfinished header, as another local program may: the
// extension's request with the token still gets a place and its answer.
TEST(ListenerLimits, TheTokensRequestIsAnsweredBehindIdlePeers) {
  auto bound = rescue::serve(kToken, std::make_shared<rescue::Store>(), 0);
  ASSERT_TRUE(bound) << bound.error();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*bound) + "\r\n";
  Peer peer(*bound, static_cast<int>(rescue::kServerLimits.max_connections), "GET /queue HTTP/1.1\r\n" + host, 0,
            false);
  ASSERT_GT(peer.pid, 0);
  ASSERT_TRUE(peer.next_report(60s, [] {})) << "the peer did not finish connecting";
  const std::string answer =
      answer_of(*bound, "GET /queue HTTP/1.1\r\n" + host + "x-ovk-token: " + kToken + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"({"items":[]})"), std::string::npos) << answer;
}

// 1,100 idle peers with a partial header against a process limited to 1,024 descriptors:
// the server holds at most its cap, and the process goes on listing, reading and
// verifying files.
TEST(ListenerLimits, IdlePeersLeaveTheProcessItsDescriptors) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_GE(saved.rlim_max, 1200u) << "the peer needs 1,100 descriptors of its own";
  rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct Restore {
    rlimit r;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};

  const testing_support::TempDir dir;
  const std::string jpeg = media_fixtures::make_jpeg(dir.path(), "a.jpg", "-quality 80");
  std::filesystem::create_directories(dir / "listed");
  media_fixtures::write(dir / "listed/b.txt", "some text");
  media_fixtures::write(dir / "listed/c.txt", "more");

  auto bound = rescue::serve(kToken, std::make_shared<rescue::Store>(), 0);
  ASSERT_TRUE(bound) << bound.error();
  const std::size_t before = open_descriptors();
  const std::string head = "GET /queue HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*bound) + "\r\n";
  Peer peer(*bound, 1100, head, 0, false);
  ASSERT_GT(peer.pid, 0);
  ASSERT_TRUE(peer.next_report(120s, [] {})) << "the peer did not finish connecting";
  // A probe queued behind the peer's connections: once the server has dealt with it
  // (answered or refused it), it has taken every one of them.
  const int probe = connect_to(*bound);
  ASSERT_GE(probe, 0);
  send_all(probe, health_request(*bound));
  EXPECT_TRUE(ended_by_server(probe, 60s)) << "the server never got to a connection behind 1,100 idle ones";
  ::close(probe);

  const std::size_t during = open_descriptors();
  std::printf("descriptors: %zu before, %zu with 1,100 idle peers\n", before, during);
  EXPECT_LE(during, before + rescue::kServerLimits.max_connections + 8)
      << "descriptors before " << before << ", with 1,100 idle peers " << during;
  const auto listing = fs::list_local(dir / "listed");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->entries.size(), 2u);
  const auto slice = fs::read_slice_local(dir / "listed/b.txt", 5, 4);
  ASSERT_TRUE(slice) << slice.error();
  EXPECT_EQ(slice->data, "text");
  const auto report = media::verify_media(jpeg, std::nullopt, std::nullopt);
  EXPECT_EQ(report.verdict, media::Verdict::Ok) << report.detail;
}

// 994 peers each holding an unfinished 2 MiB body, with and without the token: the
// process's resident memory grows by what the cap allows, far from 994 bodies.
struct BodyRow {
  const char* name;
  bool with_token;
};
class ListenerBodies : public ::testing::TestWithParam<BodyRow> {};

TEST_P(ListenerBodies, UnfinishedBodiesKeepMemoryBounded) {
  const LimitsFor limits({std::chrono::milliseconds(10000), std::chrono::milliseconds(3000), 64});
  auto bound = rescue::serve(kToken, std::make_shared<rescue::Store>(), 0);
  ASSERT_TRUE(bound) << bound.error();
  constexpr std::size_t kBody = 2097152;
  std::string head = "POST /inventory HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*bound) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody) + "\r\n";
  if (GetParam().with_token) head += std::string("x-ovk-token: ") + kToken + "\r\n";
  head += "\r\n";

  const std::uint64_t base_kib = vm_rss_kib();
  std::uint64_t peak_kib = base_kib;
  const auto sample = [&] { peak_kib = std::max(peak_kib, vm_rss_kib()); };
  Peer peer(*bound, 994, head, kBody - 1, true);
  ASSERT_GT(peer.pid, 0);
  ASSERT_TRUE(peer.next_report(240s, sample)) << "the peer did not finish sending";
  // Until the server has ended every connection it held, whatever it kept is measured.
  EXPECT_TRUE(peer.next_report(240s, sample)) << "connections were still held after 240 s";
  const std::uint64_t growth_mib = (peak_kib - base_kib) / 1024;
  // The cap's 64 bodies of 2 MiB, with room for the allocator (the sanitizers keep freed
  // blocks for a while, up to 256 MiB); 994 bodies would be ~2 GB.
  EXPECT_LT(growth_mib, 640u) << "resident memory grew by " << growth_mib << " MiB";
  std::printf("%s: resident memory grew by %llu MiB at most\n", GetParam().name,
              static_cast<unsigned long long>(growth_mib));
  const std::string answer = healthy_answer(*bound);
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << "last answer: " << answer;
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenerBodies,
                         ::testing::Values(BodyRow{"with_token", true}, BodyRow{"without_token", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

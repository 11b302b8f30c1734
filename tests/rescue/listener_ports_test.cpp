// The listener's fixed ports 8787-8789, with the ones a case needs taken by the test
// itself. A bound server runs until its process ends, so every case starts the listener in
// a child process of its own and reads the outcome back through a pipe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "rescue/listener.hpp"
#include "rescue/listener_start.hpp"
#include "support/temp_dir.hpp"

namespace {
using testing_support::TempDir;

// A listening socket on 127.0.0.1:<port>, or an invalid descriptor when the port is taken.
base::UniqueFd listen_on(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0) return {};
  return fd;
}

// Takes every port of `ports`, waiting a while for ones another program holds for now (a
// window test elsewhere on this machine runs the program, whose listener starts with it).
// Answers fewer ports than asked when one stays taken; `busy` then names it.
std::map<std::uint16_t, base::UniqueFd> take(const std::vector<std::uint16_t>& ports, std::uint16_t& busy) {
  std::map<std::uint16_t, base::UniqueFd> held;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (const auto p : ports) {
    for (;;) {
      auto fd = listen_on(p);
      if (fd) {
        held.emplace(p, std::move(fd));
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        busy = p;
        return held;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return held;
}

struct Outcome {
  bool ok = false;
  unsigned port = 0;
  bool discoverable = false;
  std::string text;  // the failure message
};

// Starts the listener in a child process, preferring `preferred`; answers what it bound.
Outcome start_in_child(std::optional<std::uint16_t> preferred) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, 0, false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    {
      const TempDir config;
      rescue::Listener listener;
      const auto info = rescue::start_listener(config.path(), std::make_shared<rescue::Store>(), listener, preferred);
      out = info ? "ok " + std::to_string(info->port) + " " + (info->auto_discoverable ? "1" : "0")
                 : "fail " + info.error();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  if (got.starts_with("ok ")) {
    o.ok = true;
    unsigned disc = 0;
    std::sscanf(got.c_str() + 3, "%u %u", &o.port, &disc);
    o.discoverable = disc == 1;
  } else {
    o.text = got;
  }
  return o;
}

struct PortRow {
  const char* name;
  std::vector<std::uint16_t> held;  // taken by the test while the listener starts
  std::optional<std::uint16_t> preferred;
  unsigned expected;  // 0: a port the system chose, none of the fixed three
  bool discoverable;
};

class FixedPorts : public ::testing::TestWithParam<PortRow> {};

TEST_P(FixedPorts, BindsTheFirstFreeCandidate) {
  const PortRow& row = GetParam();
  // The fixed ports (and the preferred one) must be free before the case can say anything.
  std::vector<std::uint16_t> all = {8787, 8788, 8789};
  if (row.preferred && *row.preferred > 8789) all.push_back(*row.preferred);
  std::uint16_t busy = 0;
  auto held = take(all, busy);
  // Another program on this machine holds a fixed port for good: the case cannot be set up.
  if (held.size() != all.size()) GTEST_SKIP() << "port " << busy << " stays taken by another program";
  for (auto it = held.begin(); it != held.end();) {
    const bool keep = std::find(row.held.begin(), row.held.end(), it->first) != row.held.end();
    it = keep ? std::next(it) : held.erase(it);
  }

  const Outcome got = start_in_child(row.preferred);
  ASSERT_TRUE(got.ok) << got.text;
  if (row.expected != 0) {
    EXPECT_EQ(got.port, row.expected);
  } else {
    EXPECT_NE(got.port, 0u);
    EXPECT_TRUE(got.port < 8787 || got.port > 8789) << got.port;
  }
  EXPECT_EQ(got.discoverable, row.discoverable);
}

INSTANTIATE_TEST_SUITE_P(Listener, FixedPorts,
                         ::testing::Values(PortRow{"first_taken", {8787}, std::nullopt, 8788, true},
                                           PortRow{"all_free", {}, std::nullopt, 8787, true},
                                           PortRow{"preferred_first", {}, 8788, 8788, true},
                                           PortRow{"preferred_taken", {9000}, 9000, 8787, true},
                                           PortRow{"preferred_free", {}, 9000, 9000, false},
                                           PortRow{"all_three_taken", {8787, 8788, 8789}, std::nullopt, 0, false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

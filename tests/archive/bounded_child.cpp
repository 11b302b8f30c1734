/*
 * Starts a program as a child with its standard output and error on pipes, reads both until each
 * closes or the time bound passes, then kills the child if the bound ran out. It then reaps the
 * child and reports its exit code or signal and its peak resident memory.
 */
#include "archive/bounded_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {
namespace {

// Reads one chunk per ready pipe. At end of file or on an error other than EINTR it closes the
// pipe and sets it to -1, which tells the loop to stop watching it.
void drain(int& fd, std::string& into) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

ChildOutcome run_bounded(const std::vector<std::string>& argv, std::chrono::seconds bound) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // The pipes close on exec, but the dup2 copies on 1 and 2 do not. Code 127 means exec failed.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildOutcome o;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int fds[2] = {out[0], err[0]};
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Still running (or a descendant holds the pipes): stop it; what it wrote is kept.
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // poll ignores a negative fd, so a closed pipe can stay in the array.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (fds[0] >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(fds[0], o.out);
    if (fds[1] >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(fds[1], o.err);
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  o.finished = !killed;
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  // ru_maxrss is counted in kilobytes on Linux.
  o.peak_rss_kib = ru.ru_maxrss;
  return o;
}

}  // namespace testing_support

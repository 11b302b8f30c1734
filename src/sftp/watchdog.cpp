#include "sftp/watchdog.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sftp/handles.hpp"

namespace sftp {
namespace {

using Clock = std::chrono::steady_clock;

// The live deadlines and the one thread that sleeps until the earliest of them. The
// thread is started with the first deadline and lives as long as the process: it holds
// no handle of its own, and while nothing is watched it sleeps one deadline's length at
// a time.
class Watchdog {
 public:
  static Watchdog& instance() {
    // Never destroyed: the detached thread may still be waiting when statics go.
    static Watchdog* const one = new Watchdog();
    return *one;
  }

  void add(Deadline::Entry* e) {
    const std::lock_guard lock(mutex_);
    // Every deadline has the same length and moves only later, so a new one is never
    // earlier than the thread's wake-up, which is at most one length after it went to
    // sleep: the thread is never woken for it, which would cost a switch per request.
    entries_.push_back(e);
  }

  void remove(Deadline::Entry* e) {
    const std::lock_guard lock(mutex_);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), e), entries_.end());
  }

  void renew(Deadline::Entry* e, Clock::time_point due) {
    // Only ever later: the thread's sleep is at most early, never late.
    const std::lock_guard lock(mutex_);
    e->due = due;
  }

 private:
  Watchdog() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        // A deadline added meanwhile is due one length after its start, so no later than
        // this wake-up is.
        wake_.wait_for(lock, std::chrono::seconds(kTimeoutSeconds));
        continue;
      }
      const auto now = Clock::now();
      auto earliest = Clock::time_point::max();
      for (Deadline::Entry* e : entries_) {
        if (e->due <= now) {
          fire(*e);
        } else {
          earliest = std::min(earliest, e->due);
        }
      }
      // A fired entry leaves the list at once, so it never fires twice; its owner's
      // remove() then finds nothing to do.
      std::erase_if(entries_, [&](Deadline::Entry* e) { return e->due <= now; });
      if (earliest != Clock::time_point::max()) wake_.wait_until(lock, earliest);
    }
  }

  // The owner is blocked inside libssh with the link's lock held, so the socket stays
  // open until the call returns: shutting it down here cannot hit a reused descriptor.
  // shutdown() only ends the connection; libssh still closes the descriptor itself.
  static void fire(Deadline::Entry& e) {
    e.link->timed_out = true;
    e.link->broken = true;
    if (e.fd != SSH_INVALID_SOCKET) ::shutdown(e.fd, SHUT_RDWR);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Deadline::Entry*> entries_;
};

}  // namespace

Deadline::Deadline(Link& link)
    : entry_{&link, ssh_get_fd(link.ssh.get()), Clock::now() + std::chrono::seconds(kTimeoutSeconds)} {
  Watchdog::instance().add(&entry_);
}

Deadline::~Deadline() { Watchdog::instance().remove(&entry_); }

void Deadline::renew() { Watchdog::instance().renew(&entry_, Clock::now() + std::chrono::seconds(kTimeoutSeconds)); }

}  // namespace sftp

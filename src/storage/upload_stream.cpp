/*
 * Runs the request on its own thread from construction on. push and pull meet on one mutex and
 * condition variable: push blocks while the queue holds at least 4 MiB, and pull blocks while it
 * holds nothing. finish or cancel ends the body before the thread is joined. The destructor
 * cancels a stream still running.
 */
#include "storage/upload_stream.hpp"

#include <cstring>

namespace storage {

namespace {
constexpr std::size_t kQueueLimit = 4 << 20;
}

UploadStream::UploadStream(Run run) {
  thread_ = std::thread([this, run = std::move(run)] {
    base::Status result = run([this](char* buf, std::size_t size) { return pull(buf, size); });
    std::lock_guard lock(mutex_);
    outcome_ = std::move(result);
    done_ = true;
    changed_.notify_all();
  });
}

UploadStream::~UploadStream() {
  if (thread_.joinable()) cancel();
}

base::Status UploadStream::push(std::span<const char> bytes) {
  std::unique_lock lock(mutex_);
  // The limit is checked before adding, so one large push may take the queue past it.
  changed_.wait(lock, [&] { return done_ || queued_ < kQueueLimit; });
  if (done_) {
    if (!outcome_) return outcome_;
    return base::fail("The upload ended before all bytes were sent");
  }
  if (bytes.empty()) return {};
  chunks_.emplace_back(bytes.data(), bytes.size());
  queued_ += bytes.size();
  changed_.notify_all();
  return {};
}

std::optional<std::size_t> UploadStream::pull(char* buf, std::size_t size) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || ended_ || !chunks_.empty(); });
  // A cancel wins over queued bytes: the request gets no count and fails.
  if (cancelled_) return std::nullopt;
  if (chunks_.empty()) return 0;  // ended
  std::string& front = chunks_.front();
  std::size_t take = std::min(size, front.size() - offset_);
  std::memcpy(buf, front.data() + offset_, take);
  offset_ += take;
  queued_ -= take;
  if (offset_ == front.size()) {
    chunks_.pop_front();
    offset_ = 0;
  }
  changed_.notify_all();
  return take;
}

base::Status UploadStream::wait() {
  // Joins first, so outcome_ is read only after the thread has stored it.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return outcome_;
}

base::Status UploadStream::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  return wait();
}

void UploadStream::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  (void)wait();
}

}  // namespace storage

#pragma once
// Hands bytes from a writer's caller to a request that pulls its body: the request runs
// on its own thread and reads from a bounded queue, so a large file streams through
// without being held in memory or on disk.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace storage {

class UploadStream {
 public:
  // Pulls the next bytes into buf: how many (0 at the end), or nothing when the writer
  // was aborted.
  using Pull = std::function<std::optional<std::size_t>(char* buf, std::size_t size)>;
  // Runs the request; called once, on the stream's thread.
  using Run = std::function<base::Status(const Pull& pull)>;

  explicit UploadStream(Run run);
  ~UploadStream();
  UploadStream(const UploadStream&) = delete;
  UploadStream& operator=(const UploadStream&) = delete;

  // Queues bytes; blocks while the queue is full. Fails when the request already ended.
  [[nodiscard]] base::Status push(std::span<const char> bytes);
  // Ends the body and waits for the request's outcome.
  [[nodiscard]] base::Status finish();
  // Makes the request fail and waits for it to end.
  void cancel();

 private:
  std::optional<std::size_t> pull(char* buf, std::size_t size);
  base::Status wait();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  std::size_t offset_ = 0;  // read position in chunks_.front()
  std::size_t queued_ = 0;
  bool ended_ = false;
  bool cancelled_ = false;
  bool done_ = false;
  base::Status outcome_;
  std::thread thread_;
};

}  // namespace storage

#pragma once
// One request's answer read as it arrives: the request runs on its lease's multi handle,
// driven by the reader, so a whole file streams through one request with at most a
// bounded amount of it held in memory.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "storage/client.hpp"
#include "storage/curl_session.hpp"

namespace storage {

class CurlStream final : public ByteStream {
 public:
  // How a failed request is told: curl's code, the last protocol reply, curl's own text.
  using Describe = std::function<std::string(CURLcode code, long reply, const std::string& text)>;

  // `lease` is set up for the request (address, options) but not run yet.
  CurlStream(CurlPool::Lease lease, std::chrono::milliseconds step, Describe describe);
  ~CurlStream() override;
  CurlStream(const CurlStream&) = delete;
  CurlStream& operator=(const CurlStream&) = delete;

  // Up to `buffer.size()` bytes of the answer; 0 once it ended complete.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer) override;

 private:
  static size_t write(char* ptr, size_t size, size_t nmemb, void* self);
  // Runs the request until bytes are waiting or it ended.
  [[nodiscard]] base::Status fill();
  // Takes the handle out of its multi handle; a request that did not end complete
  // closes its connections with it.
  void finish(bool complete);

  std::optional<CurlPool::Lease> lease_;
  CURLM* multi_ = nullptr;
  std::chrono::milliseconds step_;
  Describe describe_;
  std::string pending_;
  std::size_t taken_ = 0;  // bytes of pending_ already handed out
  bool paused_ = false;
  bool ended_ = false;
  std::optional<std::string> failed_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
};

}  // namespace storage

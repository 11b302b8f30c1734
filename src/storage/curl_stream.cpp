#include "storage/curl_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace storage {

namespace {

// What the stream holds before it pauses the request until the reader caught up.
constexpr std::size_t kHeldBytes = 1 << 20;

}  // namespace

CurlStream::CurlStream(CurlPool::Lease lease, std::chrono::milliseconds step, Describe describe)
    : lease_(std::move(lease)), step_(step), describe_(std::move(describe)) {
  CURL* h = lease_->get();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlStream::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  multi_ = lease_->multi();
  if (!multi_ || curl_multi_add_handle(multi_, h) != CURLM_OK) {
    multi_ = nullptr;
    failed_ = describe_(CURLE_FAILED_INIT, 0, curl_easy_strerror(CURLE_FAILED_INIT));
    finish(false);
  }
}

CurlStream::~CurlStream() { finish(false); }

size_t CurlStream::write(char* ptr, size_t size, size_t nmemb, void* self) {
  auto* s = static_cast<CurlStream*>(self);
  const std::size_t n = size * nmemb;
  if (s->pending_.size() - s->taken_ >= kHeldBytes) {
    // curl hands the same bytes again once the request is resumed.
    s->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (s->taken_ != 0) {
    s->pending_.erase(0, s->taken_);
    s->taken_ = 0;
  }
  s->pending_.append(ptr, n);
  return n;
}

void CurlStream::finish(bool complete) {
  if (!lease_) return;
  CURL* h = lease_->get();
  if (multi_ && h) curl_multi_remove_handle(multi_, h);
  multi_ = nullptr;
  if (h) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  }
  // A request cut short leaves its connection in a state the next one cannot rely on.
  if (!complete) lease_->discard();
  lease_.reset();
}

base::Status CurlStream::fill() {
  CURL* h = lease_->get();
  while (pending_.size() == taken_ && !ended_) {
    if (paused_) {
      paused_ = false;
      if (curl_easy_pause(h, CURLPAUSE_CONT) != CURLE_OK) {
        failed_ = describe_(CURLE_RECV_ERROR, 0, "the transfer could not be resumed");
        break;
      }
      if (pending_.size() != taken_) break;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      failed_ = describe_(CURLE_FAILED_INIT, 0, curl_easy_strerror(CURLE_FAILED_INIT));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE || msg->easy_handle != h) continue;
      ended_ = true;
      const CURLcode code = msg->data.result;
      if (code != CURLE_OK) {
        long reply = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
        failed_ = describe_(code, reply, curl_failure(code, errbuf_));
      }
    }
    if (ended_ || pending_.size() != taken_) break;
    if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(step_.count()), nullptr) != CURLM_OK) {
      failed_ = describe_(CURLE_FAILED_INIT, 0, curl_easy_strerror(CURLE_FAILED_INIT));
      break;
    }
  }
  if (failed_) {
    finish(false);
    return base::fail(*failed_);
  }
  return {};
}

Result<std::size_t> CurlStream::read(std::span<char> buffer) {
  if (failed_) return base::fail(*failed_);
  if (buffer.empty()) return 0;
  if (lease_ && pending_.size() == taken_ && !ended_) {
    if (auto s = fill(); !s) return base::fail(s.error());
  }
  const std::size_t n = std::min(buffer.size(), pending_.size() - taken_);
  std::memcpy(buffer.data(), pending_.data() + taken_, n);
  taken_ += n;
  // Once the answer ended complete and all of it was handed out, the connection goes
  // back to the pool for the client's next request.
  if (ended_ && pending_.size() == taken_) finish(true);
  return n;
}

}  // namespace storage

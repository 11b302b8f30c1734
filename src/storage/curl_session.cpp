/*
 * Hands out libcurl easy handles set up for one transport and takes them back for reuse, so later
 * requests find their connections still open. take() reuses the most recently returned handle, or
 * makes one, then applies the transport's options again. The Lease it returns gives the handle
 * back on destruction unless discard() closed it. perform() drives one request through the lease's
 * own multi handle, and BodySink keeps a chosen byte range of an answer's body.
 */
#include "storage/curl_session.hpp"

#include <cstdlib>
#include <cstring>

namespace storage {

namespace {

// curl's global setup runs once per process, whichever pool is made first.
std::once_flag g_curl_init;

// At most this many idle handle pairs are pooled; give_back closes any beyond that.
constexpr std::size_t kKeepIdle = 8;

void close_handles(CURL* handle, CURLM* multi) {
  if (handle) curl_easy_cleanup(handle);
  if (multi) curl_multi_cleanup(multi);  // closes the connections it kept
}

}  // namespace

CurlPool::CurlPool() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlPool::~CurlPool() {
  for (const Idle& i : idle_) close_handles(i.handle, i.multi);
}

CurlPool::Lease::~Lease() {
  if (handle_) pool_->give_back(Idle{handle_, multi_});
}

void CurlPool::Lease::discard() {
  close_handles(handle_, multi_);
  handle_ = nullptr;
  multi_ = nullptr;
}

CURLM* CurlPool::Lease::multi() {
  if (!multi_ && handle_) multi_ = curl_multi_init();
  return multi_;
}

CURLcode CurlPool::Lease::perform(std::chrono::milliseconds step) {
  if (!multi()) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi_, handle_) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool done = false;
  int running = 1;
  while (!done) {
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // Drains every queued message, keeping only the completion result of this lease's handle.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle_) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Waits for socket activity for at most one step, then loops so curl can run its timers again.
    if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(step.count()), nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // Taken out again, the handle keeps its connections in the multi handle for the next
  // request of this lease's holder.
  curl_multi_remove_handle(multi_, handle_);
  return result;
}

void CurlPool::give_back(Idle idle) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kKeepIdle) {
    idle_.push_back(idle);
    return;
  }
  close_handles(idle.handle, idle.multi);
}

void apply_ca(CURL* handle) {
  const char* ca = std::getenv("SSL_CERT_FILE");
  if (ca && *ca) curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
}

Result<CurlPool::Lease> CurlPool::take(const Transport& transport) {
  CURL* handle = nullptr;
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      handle = idle_.back().handle;
      multi = idle_.back().multi;
      idle_.pop_back();
    }
  }
  if (handle) {
    // The reset clears the previous request's options, which is why every option is set again
    // below.
    curl_easy_reset(handle);  // keeps the live connections and the TLS session cache
  } else {
    handle = curl_easy_init();
    if (!handle) return base::fail("The network library could not start a request");
  }
  // The handle is wrapped before it is configured, so it goes back to the pool when the returned
  // lease ends.
  Lease lease(*this, handle, multi);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, transport.protocols.c_str());
  if (transport.redirect_protocols.empty()) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  } else {
    // Credentials go to the first host only: curl sends neither the user's password nor
    // an Authorization header to a redirect target on another host, port or scheme.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, transport.redirect_protocols.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  apply_ca(handle);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, transport.bounds.connect_seconds);
  // A transfer slower than one byte per second for stall_seconds fails, as does a server reply
  // that takes longer than that.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, transport.bounds.stall_seconds);
  curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, transport.bounds.stall_seconds);
  // Credentials from a .netrc file are never used.
  curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // curl sends paths as given, leaving "/./" and "/../" segments in place.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  return lease;
}

size_t BodySink::write(char* ptr, size_t size, size_t nmemb, void* self) {
  auto* sink = static_cast<BodySink*>(self);
  std::size_t n = size * nmemb;
  std::uint64_t begin = sink->seen;
  sink->seen += n;
  // Once the range is complete, any further bytes end the transfer.
  if (sink->full) return 0;
  if (sink->seen <= sink->skip) return n;
  // Worked case: skip 10, limit 5, and 8 bytes arriving after 8 were seen. Then from is 2 and take
  // is min(6, 5) = 5, so bytes 10 to 14 are kept. Because 5 is less than the 6 bytes past skip,
  // returning 0 stops the transfer.
  std::uint64_t from = begin < sink->skip ? sink->skip - begin : 0;
  std::uint64_t want = sink->limit - sink->data.size();
  std::uint64_t take = std::min<std::uint64_t>(n - from, want);
  sink->data.append(ptr + from, take);
  if (sink->data.size() >= sink->limit) {
    sink->full = true;
    // Stop the transfer only when bytes beyond the wanted ones arrived: a body that ends
    // exactly at the limit finishes normally and keeps its connection.
    if (take < n - from) return 0;
  }
  return n;
}

void BodySink::install(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &BodySink::write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

std::string curl_failure(CURLcode code, const char* errbuf) {
  // Trailing line breaks in the error buffer are trimmed. With no buffer text, curl's generic text
  // for the code is used.
  if (errbuf && *errbuf) {
    std::string text(errbuf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

}  // namespace storage

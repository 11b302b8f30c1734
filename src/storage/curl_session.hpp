#pragma once
// libcurl handles for one client: a pool of easy handles (each keeps its live
// connections, so requests of one client reuse them), the options every request carries,
// and a body sink that keeps only the wanted byte range of an answer.
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "storage/settings.hpp"

namespace storage {

// What every request of a client is limited to.
struct Transport {
  std::string protocols;           // libcurl protocol list, e.g. "http,https" or "ftp"
  std::string redirect_protocols;  // empty: redirects are not followed
  Bounds bounds;
};

class CurlPool {
 public:
  CurlPool();
  ~CurlPool();
  CurlPool(const CurlPool&) = delete;
  CurlPool& operator=(const CurlPool&) = delete;

  // A handle reset to the common options; back to the pool when the lease ends.
  class Lease {
   public:
    Lease(CurlPool& pool, CURL* handle, CURLM* multi) : pool_(&pool), handle_(handle), multi_(multi) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), handle_(other.handle_), multi_(other.multi_) {
      other.handle_ = nullptr;
      other.multi_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    [[nodiscard]] CURL* get() const { return handle_; }
    // Closes the handle and its connections instead of pooling them: after a failure a
    // connection may be left in a state the next request cannot rely on.
    void discard();

    // Runs the request on a multi handle of this lease's own, which keeps the live
    // connections between requests as the easy interface does, and lets curl look at
    // its sockets again at least every `step`. curl (7.88) waits for a new data
    // channel's TLS handshake watching that socket alone, while the handshake cannot end
    // before the server has answered on the control channel: without the step each FTP
    // request would sleep out curl's own timers there (0.2 s and 1 s).
    [[nodiscard]] CURLcode perform(std::chrono::milliseconds step);
    // That multi handle (made here on first use), for a request its holder drives itself.
    [[nodiscard]] CURLM* multi();

   private:
    CurlPool* pool_;
    CURL* handle_;
    CURLM* multi_;  // made on the first perform(); null until then
  };

  [[nodiscard]] Result<Lease> take(const Transport& transport);

 private:
  friend class Lease;
  struct Idle {
    CURL* handle;
    CURLM* multi;
  };
  void give_back(Idle idle);

  std::mutex mutex_;
  std::vector<Idle> idle_;
};

// Collects an answer's body. Keeps bytes [skip, skip + limit) of what arrives and stops
// the transfer once they are in; `skip` lets a server that ignored a Range header still
// give the right bytes.
struct BodySink {
  std::string data;
  std::uint64_t skip = 0;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t seen = 0;
  bool full = false;

  static size_t write(char* ptr, size_t size, size_t nmemb, void* self);
  void install(CURL* handle);
};

// curl's own text for a failed transfer: the handle's error buffer when it holds one.
[[nodiscard]] std::string curl_failure(CURLcode code, const char* errbuf);

// The certificate authorities to trust: SSL_CERT_FILE when set, else the system's.
void apply_ca(CURL* handle);

}  // namespace storage

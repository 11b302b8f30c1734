#pragma once
// libcurl handles for one client: a pool of easy handles (each keeps its live
// connections, so requests of one client reuse them), the options every request carries,
// and a body sink that keeps only the wanted byte range of an answer.
#include <curl/curl.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "storage/settings.hpp"

namespace storage {

// What every request of a client is limited to.
struct Transport {
  std::string protocols;            // libcurl protocol list, e.g. "http,https" or "ftp"
  std::string redirect_protocols;   // empty: redirects are not followed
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
    Lease(CurlPool& pool, CURL* handle) : pool_(&pool), handle_(handle) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), handle_(other.handle_) { other.handle_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    [[nodiscard]] CURL* get() const { return handle_; }
    // Closes the handle and its connections instead of pooling them: after a failure a
    // connection may be left in a state the next request cannot rely on.
    void discard() {
      if (handle_) curl_easy_cleanup(handle_);
      handle_ = nullptr;
    }

   private:
    CurlPool* pool_;
    CURL* handle_;
  };

  [[nodiscard]] Result<Lease> take(const Transport& transport);

 private:
  friend class Lease;
  void give_back(CURL* handle);

  std::mutex mutex_;
  std::vector<CURL*> idle_;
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

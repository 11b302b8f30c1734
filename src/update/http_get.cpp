/*
 * Runs one HTTPS GET through libcurl, limited to https for the request and every redirect, with
 * peer and host checks, timeouts and a byte cap. https_get fills a Transfer and hands it to
 * on_data as the write callback's user pointer. on_data skips bodies of answers at or above 300,
 * calls start once, enforces the cap and passes each chunk to the sink or into body. After the
 * transfer, https_get turns the curl code, the HTTP status and the announced length into a failure
 * or the body.
 */
#include "update/http_get.hpp"

#include <memory>

#include <curl/curl.h>

namespace update {
namespace {

// Lets unique_ptr release the easy handle with curl_easy_cleanup on every return path.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// State shared by https_get and the write callback for one transfer; options and sink are borrowed
// and must outlive curl_easy_perform.
struct Transfer {
  const HttpOptions* options;
  const HttpSink* sink;
  std::string body;
  // Counts only bytes that were kept, so it can be checked against the announced length after the
  // transfer.
  std::uint64_t received = 0;
  bool started = false;
  bool too_big = false;
  CURL* curl = nullptr;
};

// Fires on_start at most once; started is set before the sink check, so later calls do nothing
// even when there is no sink.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.sink || !t.sink->on_start) return;
  // Stays -1 when libcurl knows no length, which leaves announced empty.
  curl_off_t length = -1;
  std::optional<std::uint64_t> announced;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    announced = static_cast<std::uint64_t>(length);
  t.sink->on_start(announced);
}

// libcurl write callback; n is treated as the byte count because libcurl passes 1 as the size
// argument. Returning anything but n aborts the transfer with a write error.
std::size_t on_data(char* data, std::size_t, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // With redirects followed, 3xx bodies also arrive here and are skipped, so only the final answer
  // reaches start and the sink.
  if (status >= 300) return n;  // an error page: read and dropped, the status decides
  start(t);
  // A cap of 0 means none. Example: cap 100, received 90, chunk 20: 110 > 100, so too_big is set
  // and returning 0 stops the transfer.
  if (t.options->max_bytes != 0 && t.received + n > t.options->max_bytes) {
    t.too_big = true;
    return 0;
  }
  t.received += n;
  if (t.sink && t.sink->on_chunk)
    t.sink->on_chunk(std::string_view(data, n));
  else
    t.body.append(data, n);
  return n;
}

// The function-local static runs curl_global_init once, on first use, and caches the result, so a
// failed start is never retried.
bool global_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

Result<std::string> https_get(const std::string& url, const HttpOptions& options, const HttpSink* sink) {
  // Refused before any network setup; the protocol options below also keep redirects on HTTPS.
  if (!url.starts_with("https://")) return base::fail(url + ": not an HTTPS address");
  if (!global_ready()) return base::fail("the network library could not start");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return base::fail("the network library could not start");
  // t holds the raw handle so on_data can read the response code while the transfer is running.
  Transfer t{&options, sink, {}, 0, false, false, curl.get()};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // With a limit of 1 byte/s, a transfer that stays below it for low_speed_window_s seconds is
  // aborted.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_window_s);
  if (options.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  // Lets libcurl refuse an announced length above the cap before the body arrives; too_big covers
  // answers that announce none.
  if (options.max_bytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "orvane-kestrune-updater");
  const CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because the callback's 0 return turns rc into a write error that would hide
  // the size cause.
  if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED) return base::fail(url + ": the answer is larger than allowed");
  if (rc != CURLE_OK) return base::fail(url + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Any status but 200 fails, other 2xx codes included, even though their bodies have already
  // reached the sink.
  if (status != 200) return base::fail(url + ": the server answered HTTP " + std::to_string(status));
  curl_off_t length = -1;
  // Compares the announced length with the bytes kept, so a body the server ended early is
  // reported.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
      static_cast<std::uint64_t>(length) != t.received)
    return base::fail(url + ": the download was cut short");
  // Fires on_start for a 200 with an empty body, where on_data never ran; body is empty whenever a
  // sink took the chunks.
  start(t);
  return std::move(t.body);
}

}  // namespace update

#pragma once
// One HTTP request over a pooled handle, for the S3 and WebDAV clients.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/client.hpp"
#include "storage/curl_session.hpp"

namespace storage {

// Pulls the next bytes of a request body into `buf`; answers how many (0 at the end),
// or nothing to abort the request.
using BodySource = std::function<std::optional<std::size_t>(char* buf, std::size_t size)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;                   // never holds credentials
  std::vector<std::string> headers;  // "Name: value"
  std::string_view body;             // sent as the whole body when `source` is empty
  BodySource source;                 // a streamed body of unknown length (chunked)
  bool has_body = false;             // send `body` (possibly empty) as the body
  std::string_view user;             // Basic authentication when not empty
  std::string_view password;
  // The wanted window of a successful body: a 206 answer must start at `skip`; a 200
  // answer (a server that ignored the Range) is cut to [skip, skip + limit).
  std::uint64_t skip = 0;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // A successful body longer than this fails the request with kAnswerTooLarge as soon as
  // the byte past it arrives, so no more is kept.
  std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();
  // The request's whole time, in milliseconds; 0: only the connect and stall bounds.
  long timeout_ms = 0;
};

inline constexpr std::string_view kAnswerTooLarge = "The answer is larger than allowed";

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Answers the response whatever its status; fails only when no response came (the
// network library's text) or the body source aborted.
[[nodiscard]] Result<HttpResponse> perform(CurlPool& pool, const Transport& transport, const HttpRequest& request);

// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
[[nodiscard]] std::optional<std::int64_t> parse_http_date(std::string_view text);

// The HTTP date of seconds since 1970 ("Sun, 06 Nov 1994 08:49:37 GMT").
[[nodiscard]] std::string format_http_date(std::int64_t seconds);

// A tag without the "W/" of a weak one.
[[nodiscard]] bool strong_etag(std::string_view etag);

// Whether an answer to a read conditional on `seen` is of another version: the server
// ignored the condition but its ETag or its Last-Modified tells (weak and strong forms of
// one tag are alike).
[[nodiscard]] bool answered_another_version(const HttpResponse& response, const Metadata& seen);

// The validator headers that make a request conditional on the object `seen` describes:
// "If-Match: <etag>" for a strong tag, else "If-Unmodified-Since: <date>"; none when it
// has neither.
[[nodiscard]] std::vector<std::string> unchanged_headers(const Metadata& seen);

// The opening of a file in an answer to "Range: bytes=0-…": a 206 whose Content-Range
// starts at 0, covers exactly the body and names the whole length, with an ETag or a
// Last-Modified; none for any other answer.
[[nodiscard]] std::optional<Opening> opening_of(HttpResponse&& response);

// The Last-Modified of an answer into `m`, weak when it is less than a minute older than
// the answer's Date.
void date_answer(const HttpResponse& response, Metadata& m);

// A file's metadata as an answer's headers tell it: Content-Length, Last-Modified (and
// whether it is weak), ETag.
[[nodiscard]] Metadata file_headers(const HttpResponse& response);

// Seconds and nanoseconds of an ISO 8601 UTC time ("2024-01-02T03:04:05.678Z").
[[nodiscard]] std::optional<std::pair<std::int64_t, std::uint32_t>> parse_iso_time(std::string_view text);

// Days since 1970-01-01 of a civil date; callers keep the year within 0..9999.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace storage

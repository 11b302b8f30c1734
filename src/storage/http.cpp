/*
 * Runs one HTTP request over a pooled curl handle and turns the answer into a status, lower-cased
 * headers and a body, and supplies the date and validator helpers the S3 and WebDAV clients share.
 * perform takes a handle from the pool and sets method-specific upload options. It wires
 * HeaderSink, SourceState and a local Gate write callback; on the first body bytes, Gate decides
 * whether the success byte window or a bounded error body applies. After the transfer it clears
 * the header list and error buffer options before the lease goes back. days_from_civil and its
 * inverse inside format_http_date carry all date arithmetic. unchanged_headers,
 * answered_another_version, opening_of and date_answer build conditional requests and judge
 * answers against a seen Metadata.
 */
#include "storage/http.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ascii.hpp"

namespace storage {

namespace {

// Collects the header lines of the final answer into the response's list as (lower-cased name,
// value) pairs.
struct HeaderSink {
  std::vector<std::pair<std::string, std::string>>* headers;

  // curl hands one header line per call; returning n tells curl every byte was taken, since any
  // other count would abort the transfer.
  static size_t write(char* ptr, size_t size, size_t nmemb, void* self) {
    auto* sink = static_cast<HeaderSink*>(self);
    std::size_t n = size * nmemb;
    std::string_view line(ptr, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Resetting on each status line keeps only the last answer's headers, e.g. those of the 200
    // that follows a 301.
    if (line.starts_with("HTTP/")) {
      sink->headers->clear();  // a new answer (after a redirect or a 100 Continue)
      return n;
    }
    std::size_t colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are passed over.
    if (colon == std::string_view::npos) return n;
    // Lower-casing here is what lets header() match by a lower-case name whatever case the server
    // used.
    std::string name = base::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    sink->headers->emplace_back(std::move(name), std::string(value));
    return n;
  }
};

// Feeds an upload to curl, either from the streamed source or from the fixed body view.
struct SourceState {
  const BodySource* source;
  std::string_view body;
  std::size_t offset = 0;
  bool aborted = false;

  static size_t read(char* buf, size_t size, size_t nitems, void* self) {
    auto* st = static_cast<SourceState*>(self);
    std::size_t n = size * nitems;
    // A non-empty source wins and `body` is not read at all.
    if (st->source && *st->source) {
      std::optional<std::size_t> got = (*st->source)(buf, n);
      // The flag lets perform report a cancelled upload instead of curl's own abort text.
      if (!got) {
        st->aborted = true;
        return CURL_READFUNC_ABORT;
      }
      return *got;
    }
    // The fixed body goes out in pieces of at most n bytes, and 0 marks its end: a 10-byte body
    // read with n = 4 yields 4, 4, 2, then 0.
    std::size_t take = std::min(n, st->body.size() - st->offset);
    std::memcpy(buf, st->body.data() + st->offset, take);
    st->offset += take;
    return take;
  }
};

}  // namespace

// A linear search that answers the first match; the argument must already be lower case, because
// stored names are.
std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return std::string_view(value);
  return std::nullopt;
}

Result<HttpResponse> perform(CurlPool& pool, const Transport& transport, const HttpRequest& request) {
  // Fails before anything is sent when the pool has no handle for this transport.
  auto lease = pool.take(transport);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  HttpResponse response;
  // curl writes its detailed error text here, and curl_failure uses it when the transfer fails.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());

  curl_slist* headers = nullptr;
  for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  // The empty "Expect:" keeps curl from sending "Expect: 100-continue" with an upload and waiting
  // for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  // Frees the list on every return path below.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  SourceState source{&request.source, request.body};
  // A streamed body has no known length, so no size option is set for it below, and curl sends it
  // chunked.
  bool streamed = static_cast<bool>(request.source);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT" && (streamed || request.has_body)) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &SourceState::read);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    if (!streamed) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    // the default
  } else {
    // Any other method, such as DELETE or POST, is sent by name; a body goes out through the same
    // read callback as a POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.has_body || streamed) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &SourceState::read);
      curl_easy_setopt(h, CURLOPT_READDATA, &source);
      if (!streamed) curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  if (!request.user.empty()) {
    // The copies give curl NUL-terminated strings, which a string_view need not be.
    std::string user(request.user), password(request.password);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    // curl copies option strings, so the copies above may end here.
  }

  BodySink sink;
  // The byte window applies to a successful answer only; an error answer's body is kept
  // (bounded) so its message can be read.
  struct Gate {
    BodySink* sink;
    const HttpRequest* request;
    CURL* handle;
    // Set on the first body chunk, when the answer's status is known, so the window is chosen once
    // per request.
    bool decided = false;
    bool success = false;
    bool too_large = false;
    static size_t write(char* ptr, size_t size, size_t nmemb, void* self) {
      auto* g = static_cast<Gate*>(self);
      if (!g->decided) {
        long status = 0;
        // Headers have all arrived before the first body bytes, so this is the final answer's
        // status.
        curl_easy_getinfo(g->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
          // A 206 answer starts where the Range asked; any other success is the whole
          // body, from which the wanted window is cut.
          g->sink->skip = status == 206 ? 0 : g->request->skip;
          g->sink->limit = g->request->limit;
          g->success = true;
        } else {
          // An error body is kept only up to 65536 bytes, enough for its message.
          g->sink->limit = 1 << 16;
        }
        g->decided = true;
      }
      // A chunk that would take the count past max_body returns 0, which curl treats as a write
      // error and ends the transfer. For example, with max_body 100, 90 bytes seen and a 20-byte
      // chunk, the request fails.
      if (g->success && g->sink->seen + size * nmemb > g->request->max_body) {
        g->too_large = true;
        return 0;
      }
      return BodySink::write(ptr, size, nmemb, g->sink);
    }
  } gate{&sink, &request, h};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Gate::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &gate);
  HeaderSink header_sink{&response.headers};
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderSink::write);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_sink);

  // With 0, only the transport's own bounds limit the request.
  if (request.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  CURLcode rc = curl_easy_perform(h);
  // Drop the header list before the handle goes back: curl keeps the pointer.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // The error buffer lives on this stack, so curl must not keep pointing at it once the handle is
  // reused.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (source.aborted) return base::fail("The upload was cancelled");
  if (gate.too_large) {
    lease->discard();  // the rest of the answer is still on its way
    return base::fail(std::string(kAnswerTooLarge));
  }
  // A write error raised once sink.full is set is not a failure: the body kept so far stands as
  // the answer.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.full)) return base::fail(curl_failure(rc, errbuf));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // For skip 100 the range must begin "bytes 100-"; an answer of "bytes 0-99/500" is refused
  // rather than returned as the wrong bytes.
  if (response.status == 206 && request.skip > 0) {
    auto range = response.header("content-range");
    std::string expect = "bytes " + std::to_string(request.skip) + "-";
    if (!range || !range->starts_with(expect))
      return base::fail("The server answered a different byte range than asked");
  }
  response.body = std::move(sink.data);
  return response;
}

// Counts years from March so that a leap day is the last day of its year, then splits them into
// 400-year eras of 146097 days; 719468 moves day 0 to 1970-01-01. Tracing 1970-01-01: y becomes
// 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// Accepts only a non-empty run of decimal digits filling the whole view; a sign, a space or any
// trailing text gives none.
std::optional<unsigned> digits(std::string_view s) {
  unsigned v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Reads fixed offsets after the first ", ": day 0–1, month 3–5, year 7–10, hours 12–13, minutes
// 15–16, seconds 18–19. The weekday and the trailing zone name are not checked.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::size_t comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view t = text.substr(comma + 2);
  // Twenty characters are the least that holds the seconds field at offsets 18–19.
  if (t.size() < 20) return std::nullopt;
  auto day = digits(t.substr(0, 2));
  std::string_view mon = t.substr(3, 3);
  auto year = digits(t.substr(7, 4));
  auto hh = digits(t.substr(12, 2));
  auto mm = digits(t.substr(15, 2));
  auto ss = digits(t.substr(18, 2));
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (kMonths[i] == mon) month = i + 1;
  if (!day || !year || !hh || !mm || !ss || month == 0) return std::nullopt;
  // For example, 1970-01-02 00:00:10 gives 1 × 86400 + 10 = 86410.
  return days_from_civil(*year, month, *day) * 86400 + *hh * 3600 + *mm * 60 + *ss;
}

std::string format_http_date(std::int64_t seconds) {
  // Starts at Thursday because day 0, 1970-01-01, was a Thursday.
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so a negative time is moved to floor form: −1 becomes day −1 at
  // 86399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil date of a day count (the inverse of days_from_civil).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days within the era so that dividing by 365 gives the year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so values 10 and 11 are January and February of the next civil
  // year, which the (m <= 2) below adds.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  // Wraps negative day counts into 0..6 as well.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT", kDays[weekday], d, kMonths[m - 1],
                static_cast<long long>(y), static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

// An empty tag counts as not strong.
bool strong_etag(std::string_view etag) { return !etag.empty() && !etag.starts_with("W/"); }

// Compares the tags only when both sides have one, ignoring any "W/" on either, so W/"x" and "x"
// agree.
bool answered_another_version(const HttpResponse& response, const Metadata& seen) {
  if (auto tag = response.header("etag"); tag && !seen.etag.empty()) {
    std::string_view a = *tag, b = seen.etag;
    if (a.starts_with("W/")) a.remove_prefix(2);
    if (b.starts_with("W/")) b.remove_prefix(2);
    if (a != b) return true;
  }
  // A server that ignores If-Unmodified-Since still dates its answer.
  if (auto lm = response.header("last-modified"); lm && seen.last_modified)
    if (auto secs = parse_http_date(*lm); secs && *secs != seen.last_modified->seconds) return true;
  return false;
}

// Sends a single validator, preferring the tag over the date.
std::vector<std::string> unchanged_headers(const Metadata& seen) {
  // If-Match compares strongly, so a weak tag (a server's mark for a file changed within
  // the last second) would never match: the date serves instead.
  if (strong_etag(seen.etag)) return {"If-Match: " + seen.etag};
  if (seen.last_modified) return {"If-Unmodified-Since: " + format_http_date(seen.last_modified->seconds)};
  return {};
}

// For example, "Content-Range: bytes 0-99/5000" with a 100-byte body gives a file of 5000 bytes
// whose first 100 are kept.
std::optional<Opening> opening_of(HttpResponse&& response) {
  if (response.status != 206) return std::nullopt;
  auto range = response.header("content-range");
  if (!range || !range->starts_with("bytes 0-")) return std::nullopt;
  // Skips the 8 characters of "bytes 0-".
  const std::string_view rest = range->substr(8);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::uint64_t last = 0, total = 0;
  const std::string_view l = rest.substr(0, slash), t = rest.substr(slash + 1);
  if (auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), last);
      l.empty() || ec != std::errc{} || end != l.data() + l.size())
    return std::nullopt;
  // An unknown total such as "*" does not parse, so the answer gives none.
  if (auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), total);
      t.empty() || ec != std::errc{} || end != t.data() + t.size())
    return std::nullopt;
  // Refuses a range past the total, such as 0-99/50, and a body that is not exactly last + 1 bytes
  // long.
  if (last >= total || response.body.size() != last + 1) return std::nullopt;
  Opening out;
  out.meta.mode = Mode::file;
  out.meta.content_length = total;
  date_answer(response, out.meta);
  if (auto tag = response.header("etag")) out.meta.etag = *tag;
  // A weak date alone cannot hold the rest of the file to this answer's version.
  if (out.meta.etag.empty() && (!out.meta.last_modified || out.meta.weak_date)) return std::nullopt;
  out.bytes = std::move(response.body);
  return out;
}

// Leaves m unchanged when Last-Modified is missing or does not parse.
void date_answer(const HttpResponse& response, Metadata& m) {
  auto lm = response.header("last-modified");
  if (!lm) return;
  auto secs = parse_http_date(*lm);
  if (!secs) return;
  m.last_modified = Time{*secs, 0};
  // The HTTP rule: a date is a strong validator only once it is a minute older than the
  // answer's own Date (the time it arrived, where the answer has none).
  std::optional<std::int64_t> now;
  if (auto date = response.header("date")) now = parse_http_date(*date);
  if (!now) now = static_cast<std::int64_t>(std::time(nullptr));
  // Last-Modified 12:00:00 with Date 12:00:30 gives 30 and is weak; with Date 12:01:00 it gives 60
  // and is strong. A Last-Modified later than the Date gives a negative difference, which is weak
  // too.
  m.weak_date = *now - *secs < 60;
}

Metadata file_headers(const HttpResponse& response) {
  Metadata m;
  m.mode = Mode::file;
  if (auto len = response.header("content-length")) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), v);
    // Content-Length is kept only when the whole value is digits.
    if (ec == std::errc{} && end == len->data() + len->size()) m.content_length = v;
  }
  date_answer(response, m);
  if (auto tag = response.header("etag")) m.etag = *tag;
  return m;
}

std::optional<std::pair<std::int64_t, std::uint32_t>> parse_iso_time(std::string_view t) {
  // Fixed positions: date separators at 4 and 7, "T" or a space at 10, time colons at 13 and 16.
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto year = digits(t.substr(0, 4));
  auto month = digits(t.substr(5, 2));
  auto day = digits(t.substr(8, 2));
  auto hh = digits(t.substr(11, 2));
  auto mm = digits(t.substr(14, 2));
  auto ss = digits(t.substr(17, 2));
  if (!year || !month || !day || !hh || !mm || !ss || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  std::uint32_t nanos = 0;
  std::string_view rest = t.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    // Each fraction digit is worth a tenth of the one before, so ".678" gives 678000000; past nine
    // digits the scale is 0 and further digits add nothing.
    std::uint32_t scale = 100000000;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      nanos += static_cast<std::uint32_t>(rest.front() - '0') * scale;
      scale /= 10;
      rest.remove_prefix(1);
    }
  }
  // Only UTC is accepted: "Z", "+00:00" or no zone at all; any other offset gives none.
  if (rest != "Z" && rest != "+00:00" && !rest.empty()) return std::nullopt;
  return std::pair{days_from_civil(*year, *month, *day) * 86400 + *hh * 3600 + *mm * 60 + *ss, nanos};
}

}  // namespace storage

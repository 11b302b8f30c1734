/*
 * S3Client speaks the S3 REST interface. create checks the bucket and region and chooses
 * path-style or virtual-hosted addressing. Every operation then goes through send, which builds
 * the path, adds the SigV4 headers and hands the request to perform. failure turns an unwanted
 * answer into an error carrying the service's Code and Message. Listings run through each_page
 * into each_list_page with a fetch callback per continuation token, reads send a Range with
 * optional validators, and writers receive a shared pointer to the client.
 */
#include "storage/s3_client.hpp"

#include <charconv>
#include <ctime>

#include "base/ascii.hpp"
#include "base/host_name.hpp"
#include "base/percent.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/names.hpp"
#include "storage/paths.hpp"
#include "storage/s3_listing.hpp"
#include "storage/s3_paging.hpp"
#include "storage/s3_writer.hpp"
#include "storage/sigv4.hpp"
#include "storage/xml.hpp"

namespace storage {
namespace {

// The longest key the service stores.
constexpr std::size_t kMaxKeyBytes = 1024;

// The UTC time in the compact form SigV4 uses, such as 20240102T030405Z; one value serves as both
// x-amz-date and the signing date.
std::string amz_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Virtual-hosted addressing needs a bucket that is one DNS label set without dots (a
// dotted name would not match the service's wildcard certificate).
bool virtual_host_bucket(std::string_view bucket) {
  // For example, "my-bucket" qualifies, while "My.Bucket" uses path style.
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.find('.') != std::string_view::npos) return false;
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

}  // namespace

Result<std::shared_ptr<S3Client>> S3Client::create(const S3Settings& s) {
  // make_shared is required because writer() calls shared_from_this, which works only on an object
  // already owned by a shared_ptr.
  auto client = std::make_shared<S3Client>();
  if (s.bucket.empty()) return base::fail("An S3 connection needs a bucket name");
  if (s.bucket.find('/') != std::string::npos || s.bucket.find('\0') != std::string::npos)
    return base::fail(s.bucket + ": not a valid bucket name");
  client->bucket_ = s.bucket;
  client->region_ = s.region.empty() ? "us-east-1" : s.region;
  for (char c : client->region_)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return base::fail(client->region_ + ": not a valid region name");
  if (!s.endpoint.empty()) {
    // A custom endpoint always takes path style, putting the bucket in the path.
    auto ep = parse_endpoint(s.endpoint, "https,http");
    if (!ep) return base::fail(ep.error());
    client->endpoint_ = std::move(*ep);
    client->path_style_ = true;
  } else if (virtual_host_bucket(s.bucket)) {
    client->endpoint_ = Endpoint{"https", s.bucket + ".s3." + client->region_ + ".amazonaws.com", 0, ""};
    client->path_style_ = false;
  } else {
    client->endpoint_ = Endpoint{"https", "s3." + client->region_ + ".amazonaws.com", 0, ""};
    client->path_style_ = true;
  }
  client->access_key_id_ = s.access_key_id;
  client->secret_ = s.secret_access_key;
  client->root_ = normal_root(s.root);
  // Part sizes below 5 MiB (5242880 bytes) are raised to it, the service's smallest multipart
  // part.
  client->part_size_ = std::max<std::uint64_t>(s.part_size, 5 << 20);
  // Signed requests are bound to their host and path, so a redirect is reported rather
  // than followed.
  client->transport_ = Transport{client->endpoint_.scheme, "", s.bounds};
  return client;
}

Result<HttpResponse> S3Client::send(const Call& call) {
  // The base path is decoded so that both the signed request and the URL, through encode_path,
  // start from the same raw path.
  auto base_path = base::percent_decode(endpoint_.base_path);
  if (!base_path) return base::fail("The S3 endpoint's path is not valid");
  std::string path = *base_path;
  if (path_style_) path += "/" + bucket_;
  path += "/" + call.key;
  // With path style, base "" and bucket "b", key "x/y" gives "/b/x/y"; a virtual-hosted bucket
  // root is always "/".
  if (!path_style_ && call.key.empty()) path = "/";

  sigv4::Request req;
  req.method = call.method;
  req.path = path;
  req.query = call.query;
  // The hash covers the fixed body only; a Call has no streamed source.
  req.payload_sha256 = sigv4::sha256_hex(call.body);
  std::string date = amz_now();
  req.headers = call.headers;
  req.headers.emplace_back("host", endpoint_.authority());
  req.headers.emplace_back("x-amz-content-sha256", req.payload_sha256);
  req.headers.emplace_back("x-amz-date", date);

  HttpRequest http;
  http.method = call.method;
  http.url = endpoint_.origin() + sigv4::encode_path(path);
  std::string query = sigv4::canonical_query(call.query);
  if (!query.empty()) http.url += "?" + query;
  for (const auto& [name, value] : req.headers) http.headers.push_back(name + ": " + value);
  // Without an access key the request goes unsigned.
  if (!access_key_id_.empty())
    http.headers.push_back("Authorization: " +
                           sigv4::authorization(req, sigv4::Key{access_key_id_, secret_, region_}, date));
  http.body = call.body;
  http.has_body = call.has_body;
  http.skip = call.skip;
  http.limit = call.limit;
  http.max_body = call.max_body;
  http.timeout_ms = call.timeout_ms;
  return perform(pool_, transport_, http);
}

// Takes the first Code and Message elements of an XML error body; a body that does not parse is
// ignored, and a HEAD answer has none, so the status text is used. For example, a HEAD refused
// with 403 gives "a.jpg: access denied (HTTP 403)".
base::Error S3Client::failure(std::string_view object, const HttpResponse& r) const {
  std::string code, message;
  if (!r.body.empty()) {
    XmlHandler h;
    h.end = [&](XmlName n, std::string_view text) {
      if (n.local == "Code" && code.empty()) code = text;
      if (n.local == "Message" && message.empty()) message = text;
    };
    (void)parse_xml(r.body, h);
  }
  if (message.empty()) {
    switch (r.status) {
      case 301:
      case 302:
      case 307:
      case 308:
        message = "the service redirected the request; check the region and the endpoint";
        break;
      case 403:
        message = "access denied";
        break;
      case 404:
        message = "not found";
        break;
      default:
        message = "the request failed";
        break;
    }
  }
  std::string out =
      std::string(object.empty() ? bucket_ : object) + ": " + message + " (HTTP " + std::to_string(r.status);
  if (!code.empty()) out += ", " + code;
  out += ")";
  // A 404 that names no other cause: nothing is there.
  const bool absent = r.status == 404 && message == "not found";
  return base::Error(std::move(out), absent ? base::ErrorKind::not_found : base::ErrorKind::other);
}

base::Status S3Client::each_page(const std::string& prefix, bool recursive,
                                 const std::function<base::Status(ListPage&)>& take) {
  Paging paging;
  // Messages name the listed place relative to the root.
  paging.where = prefix.substr(root_.size());
  paging.bucket = bucket_;
  paging.fetch = [&](const std::string& token, const ListingClock& clock) {
    Call call;
    // list-type 2 asks for the version 2 listing; the "/" delimiter below groups deeper keys into
    // common prefixes so that only one level is listed.
    call.query = {{"list-type", "2"}, {"prefix", prefix}};
    if (!recursive) call.query.emplace_back("delimiter", "/");
    if (!token.empty()) call.query.emplace_back("continuation-token", token);
    // Each page is bounded by the listing bounds' answer size and by the time the listing clock
    // has left.
    call.max_body = clock.bounds().answer_bytes;
    call.timeout_ms = clock.remaining_ms();
    return send(call);
  };
  paging.refused = [&](const HttpResponse& r) { return failure(prefix.empty() ? bucket_ : prefix, r); };
  return each_list_page(paging, take);
}

Result<std::vector<Entry>> S3Client::list(std::string_view folder, bool recursive) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  auto entries = kept_entries(*f, [&](const auto& take) { return each_entry(*f, recursive, take); });
  if (!entries) return base::fail(entries.error());
  keep_first_of_each(*entries);
  return entries;
}

base::Status S3Client::each_entry(std::string_view folder, bool recursive,
                                  const std::function<base::Status(Entry&&)>& take) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  std::string prefix = root_ + *f;
  return each_page(prefix, recursive, [&](ListPage& page) -> base::Status {
    for (const auto& obj : page.objects) {
      // A single key over 1024 bytes fails the whole listing.
      if (obj.key.size() > kMaxKeyBytes)
        return base::fail((f->empty() ? std::string("/") : *f) + ": the service listed a key longer than " +
                          std::to_string(kMaxKeyBytes) + " bytes");
      // Objects for which listed_entry gives nothing are passed over; a refusal from the taker
      // ends the listing.
      if (auto e = listed_entry(obj, prefix, root_.size(), recursive))
        if (auto taken = take(std::move(*e)); !taken) return taken;
    }
    return {};
  });
}

Result<Metadata> S3Client::stat(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  // The root is always a folder and needs no request.
  if (p->empty()) return Metadata{Mode::folder, std::nullopt, std::nullopt, {}, false};
  // A path with a trailing "/" skips the object probe and goes straight to the folder check.
  if (p->back() != '/') {
    Call call;
    call.method = "HEAD";
    call.key = root_ + *p;
    auto r = send(call);
    if (!r) return base::fail(r.error());
    if (r->status == 200) {
      Metadata m;
      m.mode = Mode::file;
      if (auto len = r->header("content-length")) {
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), v);
        if (ec == std::errc{} && end == len->data() + len->size()) m.content_length = v;
      }
      date_answer(*r, m);
      if (auto tag = r->header("etag")) m.etag = *tag;
      return m;
    }
    // A 404 falls through to the folder check, so "docs" with no object is then looked for as the
    // prefix root + "docs/".
    if (r->status != 404) return base::fail(failure(*p, *r));
  }
  std::string folder = folder_form(*p);
  // A folder exists when its marker or anything below it does.
  Call call;
  // One key is enough to prove the folder exists, so max-keys is 1.
  call.query = {{"list-type", "2"}, {"prefix", root_ + folder}, {"max-keys", "1"}};
  auto r = send(call);
  if (!r) return base::fail(r.error());
  if (r->status != 200) return base::fail(failure(folder, *r));
  auto page = parse_list_page(r->body);
  if (!page) return base::fail(page.error());
  if (page->objects.empty()) return base::fail(base::ErrorKind::not_found, std::string(*p) + ": not found");
  return Metadata{Mode::folder, std::nullopt, std::nullopt, {}, false};
}

Result<std::string> S3Client::read(std::string_view path, std::uint64_t start, std::uint64_t end) {
  return ranged_read(path, start, end, nullptr);
}

// True exactly when unchanged_headers would give a header for `seen`.
bool S3Client::reads_conditionally(const Metadata& seen) const {
  return strong_etag(seen.etag) || seen.last_modified.has_value();
}

Result<std::string> S3Client::read_unchanged(std::string_view path, std::uint64_t start, std::uint64_t end,
                                             const Metadata& seen) {
  return ranged_read(path, start, end, &seen);
}

// The range is half-open [start, end); start 10 and end 20 send "bytes=10-19" with a limit of 10.
Result<std::string> S3Client::ranged_read(std::string_view path, std::uint64_t start, std::uint64_t end,
                                          const Metadata* seen) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  // An empty range answers an empty string without a request.
  if (start >= end) return std::string();
  Call call;
  call.key = root_ + *p;
  call.headers.emplace_back("range", "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1));
  if (seen) {
    for (const std::string& line : unchanged_headers(*seen)) {
      const auto colon = line.find(':');
      std::string name = base::ascii_lower(std::string_view(line).substr(0, colon));
      // The name is split at the colon and lower-cased to match the other signed headers; colon +
      // 2 skips the colon and the space after it.
      call.headers.emplace_back(std::move(name), line.substr(colon + 2));
    }
  }
  call.skip = start;
  call.limit = end - start;
  auto r = send(call);
  if (!r) return base::fail(r.error());
  // 412 means the condition failed: the object is no longer the version seen.
  if (r->status == 412 && seen) return base::fail(changed_while_copied(*p));
  // 416 means start lies at or past the object's end, which reads as no bytes.
  if (r->status == 416) return std::string();
  if (r->status != 200 && r->status != 206) return base::fail(failure(*p, *r));
  // Catches a server that ignored the condition but reports another tag or date.
  if (seen && answered_another_version(*r, *seen)) return base::fail(changed_while_copied(*p));
  return std::move(r->body);
}

// Any failure, whether a bad path, a zero end, no answer or an answer that is not a usable
// opening, gives none.
std::optional<Opening> S3Client::open_ranged(std::string_view path, std::uint64_t end) {
  auto p = checked_file(path);
  if (!p || end == 0) return std::nullopt;
  Call call;
  call.key = root_ + *p;
  call.headers.emplace_back("range", "bytes=0-" + std::to_string(end - 1));
  // Starting at 0, the limit is just end.
  call.limit = end;
  auto r = send(call);
  if (!r) return std::nullopt;
  return opening_of(std::move(*r));
}

Result<std::unique_ptr<Writer>> S3Client::writer(std::string_view path) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  return std::unique_ptr<Writer>(new S3Writer(shared_from_this(), root_ + *p, *p));
}

Result<std::unique_ptr<Writer>> S3Client::fresh_writer(std::string_view path) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  return std::unique_ptr<Writer>(new S3Writer(shared_from_this(), root_ + *p, *p, true));
}

base::Status S3Client::make_folder(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  // A folder is stored as an empty object whose key ends in "/"; the root needs nothing.
  std::string folder = folder_form(*p);
  if (folder.empty()) return {};
  Call call;
  call.method = "PUT";
  call.key = root_ + folder;
  call.has_body = true;
  auto r = send(call);
  if (!r) return base::fail(r.error());
  if (r->status != 200) return base::fail(failure(folder, *r));
  return {};
}

base::Status S3Client::delete_key(const std::string& key) {
  Call call;
  call.method = "DELETE";
  call.key = key;
  auto r = send(call);
  if (!r) return base::fail(r.error());
  // Both 204 and 200 count as deleted; the message names the key relative to the root.
  if (r->status != 204 && r->status != 200) return base::fail(failure(key.substr(root_.size()), *r));
  return {};
}

base::Status S3Client::remove(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  if (p->empty()) return base::fail("The connection's root folder cannot be deleted");
  return delete_key(root_ + *p);
}

base::Status S3Client::remove_all(std::string_view folder) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  if (f->empty()) return base::fail("The connection's root folder cannot be deleted");
  // Every key below the prefix goes, also those a listing leaves out for their names:
  // the folder is deleted as a whole.
  std::vector<std::string> keys;
  auto s = each_page(root_ + *f, true, [&](ListPage& page) -> base::Status {
    for (auto& obj : page.objects) keys.push_back(std::move(obj.key));
    return {};
  });
  if (!s) return s;
  // One DELETE per key; the first failure stops the loop and leaves the remaining keys in place.
  for (const std::string& key : keys)
    if (auto d = delete_key(key); !d) return d;
  return {};
}

}  // namespace storage

namespace storage {

// Fails with create's error when the settings are refused.
Result<Shared> build(const S3Settings& settings) {
  auto client = S3Client::create(settings);
  if (!client) return base::fail(client.error());
  return Shared(std::move(*client));
}

}  // namespace storage

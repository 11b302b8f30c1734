/*
 * Speaks WebDAV for the storage client interface. Every request goes through send, which adds the
 * credentials and uses the pooled transport. URLs join the endpoint's origin with the
 * percent-encoded base folder and path, and failure turns a status into a message naming the path.
 * Listings walk PROPFIND Depth 1 answers breadth-first within the listing bounds, and stat asks
 * Depth 0. Reads are ranged GETs, made conditional when a seen version is passed. Uploads go to a
 * temporary name beside the target through DavWriter and are moved into place on close.
 */
#include "storage/webdav_client.hpp"

#include <deque>
#include <set>
#include <utility>

#include "base/percent.hpp"
#include "base/temp_sibling.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/names.hpp"
#include "storage/not_found.hpp"
#include "storage/paths.hpp"
#include "storage/upload_stream.hpp"
#include "storage/webdav_multistatus.hpp"

namespace storage {

namespace {

// Asks for just the four properties an entry needs: whether it is a collection, its length, its
// date and its ETag.
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/><D:getetag/>"
    "</D:prop></D:propfind>";

// What a writer holds before it streams: a file no larger goes in one request with its
// length, sent from the caller's thread; a larger one streams from the first byte past it.
constexpr std::size_t kHeldBodyBytes = 1 << 20;

// The PUT of an upload's temporary name: `body` whole, or what `pull` hands over. A
// link that fails names the file being written (`shown`) and the server.
base::Status put_temporary(WebdavClient& client, const std::string& temp, const std::string& shown,
                           std::string_view body, const UploadStream::Pull* pull) {
  HttpRequest put;
  put.method = "PUT";
  put.url = client.url(temp);
  // With pull, the body comes from the stream as the caller writes it; otherwise body is sent
  // whole.
  if (pull) {
    put.source = *pull;
  } else {
    put.body = body;
    put.has_body = true;
  }
  put.headers = {"Content-Type: application/octet-stream"};
  auto r = client.send(std::move(put));
  if (!r) {
    // An error with exactly this text is passed on as it is, without the file's name and the
    // server added.
    if (r.error().text == "The upload was cancelled") return base::fail(r.error());
    return base::fail(shown + ": " + r.error().text + " (" + client.server() + ")");
  }
  // A PUT answers 201 for a new resource and 200 or 204 for a replaced one; anything else fails,
  // naming the temporary path.
  if (r->status != 200 && r->status != 201 && r->status != 204) return base::fail(client.failure(temp, *r));
  return {};
}

// A file written under a temporary name, moved to the target by close(): over what is
// there when it replaces, else only while the name is free (412 answers that it is not).
// Nothing reaches the server before close() unless the file outgrows what is held.
class DavWriter final : public Writer {
 public:
  DavWriter(std::shared_ptr<WebdavClient> client, std::string path, std::string temp, bool replaces)
      : client_(std::move(client)), path_(std::move(path)), temp_(std::move(temp)), replaces_(replaces) {}
  // A writer dropped unclosed aborts, so its stream is cancelled and its temporary deleted.
  ~DavWriter() override {
    if (!finished_) (void)abort();
  }

  base::Status write(std::span<const char> bytes) override {
    if (finished_) return base::fail(path_ + ": the upload is already finished");
    if (!stream_) {
      // Example: writes of 600 KiB, then 500 KiB. The second would make 1,126,400 bytes, past
      // 1,048,576, so the stream starts here. It gets the held 600 KiB first, then the 500 KiB.
      if (held_.size() + bytes.size() <= kHeldBodyBytes) {
        held_.append(bytes.data(), bytes.size());
        return {};
      }
      stream_ = std::make_unique<UploadStream>(
          [client = client_, temp = temp_, shown = path_](const UploadStream::Pull& pull) {
            return put_temporary(*client, temp, shown, {}, &pull);
          });
      if (!held_.empty()) {
        auto pushed = stream_->push(held_);
        // The held bytes are freed whether or not the push succeeded; from here on every write
        // goes to the stream.
        std::string().swap(held_);
        if (!pushed) return pushed;
      }
    }
    return stream_->push(bytes);
  }

  base::Status close() override {
    if (finished_) return base::fail(path_ + ": the upload is already finished");
    // Set before any request, so a failed close is not repeated and a later abort does nothing.
    finished_ = true;
    // A body that never outgrew the buffer, even an empty one, goes up here in one PUT. A failed
    // upload's temporary is deleted, and that delete's own outcome gives way to the upload's
    // error.
    if (auto s = stream_ ? stream_->finish() : put_temporary(*client_, temp_, path_, held_, nullptr); !s) {
      remove_temp();
      return s;
    }
    HttpRequest move;
    move.method = "MOVE";
    move.url = client_->url(temp_);
    // Overwrite: F makes the server keep an existing target and answer 412, reported as "File
    // already exists".
    move.headers = {"Destination: " + client_->url(path_), replaces_ ? "Overwrite: T" : "Overwrite: F"};
    auto r = client_->send(std::move(move));
    // A MOVE answers 201 when it created the target and 204 when it replaced one.
    if (!r || (r->status != 201 && r->status != 204)) {
      std::string message = !r ? path_ + ": " + r.error().text + " (" + client_->server() + ")"
                            : r->status == 412 && !replaces_ ? path_ + ": File already exists"
                                                             : client_->failure(path_, *r);
      remove_temp();
      return base::fail(message);
    }
    return {};
  }

  // What was only held never reached the server: nothing is left there to remove.
  base::Status abort() override {
    if (finished_) return {};
    finished_ = true;
    if (!stream_) return {};
    // cancel makes the stream's pull answer nothing, so the PUT fails, and it waits for the thread
    // before the DELETE is sent.
    stream_->cancel();
    return remove_temp();
  }

 private:
  base::Status remove_temp() {
    HttpRequest del;
    del.method = "DELETE";
    del.url = client_->url(temp_);
    auto r = client_->send(std::move(del));
    if (!r) return base::fail(r.error());
    // A 404 counts as done: the temporary may never have been created.
    if (r->status >= 300 && r->status != 404) return base::fail(client_->failure(temp_, *r));
    return {};
  }

  std::shared_ptr<WebdavClient> client_;
  std::string path_;
  std::string temp_;
  std::string held_;                      // the body so far, while no stream runs
  std::unique_ptr<UploadStream> stream_;  // made once the body outgrows what is held
  bool replaces_;
  bool finished_ = false;
};

}  // namespace

Result<std::shared_ptr<WebdavClient>> WebdavClient::create(const WebdavSettings& s) {
  auto client = std::make_shared<WebdavClient>();
  auto ep = parse_endpoint(s.endpoint, "https,http");
  if (!ep) return base::fail(ep.error());
  client->endpoint_ = std::move(*ep);
  // Kept decoded because encoded_path encodes base_ and the path together; a malformed escape in
  // the address's path fails here.
  auto base_path = base::percent_decode(client->endpoint_.base_path);
  if (!base_path) return base::fail("The WebDAV address's path is not valid");
  std::string root = normal_root(s.root);
  if (!root.empty() && !valid_relative_path(root)) return base::fail(s.root + ": not a valid root folder");
  // base_ is the decoded address path, "/" and the normalised root, and it prefixes every path
  // that url and encoded_path build.
  client->base_ = *base_path + "/" + root;
  client->user_ = s.user;
  // A password is kept only together with a user name.
  client->password_ = s.user.empty() ? std::string() : s.password;
  // An https endpoint passes only "https" as the transport's second scheme list; an http one
  // passes "http,https".
  client->transport_ =
      Transport{client->endpoint_.scheme, client->endpoint_.scheme == "https" ? "https" : "http,https", s.bounds};
  return client;
}

std::string WebdavClient::encoded_path(std::string_view path) const {
  return base::percent_encode(base_ + std::string(path), base::kUriPathUnreserved);
}

std::string WebdavClient::url(std::string_view path) const { return endpoint_.origin() + encoded_path(path); }

Result<HttpResponse> WebdavClient::send(HttpRequest request) {
  request.user = user_;
  request.password = password_;
  return perform(pool_, transport_, request);
}

std::string WebdavClient::server() const {
  // A port of 0 stands for the scheme's default: host "h" over https with none gives "h:443".
  const std::uint16_t port = endpoint_.port != 0 ? endpoint_.port : (endpoint_.scheme == "https" ? 443 : 80);
  return endpoint_.host + ":" + std::to_string(port);
}

base::Error WebdavClient::failure(std::string_view path, const HttpResponse& r) const {
  std::string reason;
  switch (r.status) {
    case 401:
      reason = "authentication failed";
      break;
    case 403:
      reason = "access denied";
      break;
    case 404:
      reason = "not found";
      break;
    case 405:
      reason = "not allowed here";
      break;
    case 409:
      reason = "the parent folder does not exist";
      break;
    case 423:
      reason = "locked";
      break;
    case 507:
      reason = "the server has no room left";
      break;
    default:
      reason = r.status >= 300 && r.status < 400 ? "redirected too often or to an address that is not allowed"
                                                 : "the request failed";
  }
  // A 401 concerns the whole connection, so its message names the server; any other names the
  // path, the root as "/". Only a 404 carries not_found, which read_version and stat in the place
  // read as absence.
  const std::string object = r.status == 401 ? server() : std::string(path.empty() ? "/" : path);
  return base::Error(object + ": " + reason + " (HTTP " + std::to_string(r.status) + ")",
                     r.status == 404 ? base::ErrorKind::not_found : base::ErrorKind::other);
}

Result<std::vector<Entry>> WebdavClient::list_one(const std::string& folder, const ListingClock& clock) {
  const ListingBounds& bounds = clock.bounds();
  // Checked before sending: all folders of one listing share one clock, so a late folder fails
  // without a request.
  if (clock.expired()) return base::fail(listing_too_slow(folder, bounds));
  HttpRequest req;
  req.method = "PROPFIND";
  req.url = url(folder);
  req.headers = {"Depth: 1", "Content-Type: application/xml; charset=utf-8"};
  req.body = kPropfindBody;
  req.has_body = true;
  req.max_body = bounds.answer_bytes;
  // The request may take only what is left of the listing's time.
  req.timeout_ms = clock.remaining_ms();
  auto r = send(std::move(req));
  if (!r) {
    // An oversized answer and a timeout become listing errors that name the bounds; any other
    // failure is passed on.
    if (r.error() == kAnswerTooLarge) return base::fail(listing_too_large(folder, bounds));
    if (clock.expired()) return base::fail(listing_too_slow(folder, bounds));
    return base::fail(r.error());
  }
  if (r->status != 207) return base::fail(failure(folder, *r));
  auto responses = parse_multistatus(r->body);
  if (!responses) return base::fail(responses.error());
  // One more than the bound, as the answer also holds the folder's own entry.
  if (responses->size() > bounds.entries + 1) return base::fail(listing_too_many(folder, bounds));
  std::string dir = base_ + folder;
  std::string request_path = encoded_path(folder);
  std::vector<Entry> entries;
  std::set<std::string> names;
  for (DavResponse& resp : *responses) {
    if (!resp.ok) continue;
    auto decoded = href_path(resp.href, endpoint_.origin(), request_path);
    // Responses not marked ok, hrefs that do not decode, and those in which child_name finds no
    // name are left out.
    if (!decoded) continue;
    auto name = child_name(*decoded, dir);
    if (!name) continue;
    Entry e;
    bool is_dir = resp.meta.mode == Mode::folder;
    // A folder's name and path end in "/": in folder "a/", a collection "b" gives name "b/" and
    // path "a/b/".
    e.name = *name + (is_dir ? "/" : "");
    e.path = folder + e.name;
    // A name the answer holds twice is one entry: the first.
    if (!names.insert(*name).second) continue;
    e.meta = resp.meta;
    // A collection's length is dropped, so only files carry one.
    if (is_dir) e.meta.content_length.reset();
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<std::vector<Entry>> WebdavClient::list(std::string_view folder, bool recursive) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  return kept_entries(*f, [&](const auto& take) { return each_entry(*f, recursive, take); });
}

base::Status WebdavClient::each_entry(std::string_view folder, bool recursive,
                                      const std::function<base::Status(Entry&&)>& take) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  const ListingClock clock;
  const ListingBounds& bounds = clock.bounds();
  // The folders still to list are kept text too.
  ListingTally pending_text(*f);
  std::uint64_t entries = 0;
  // Level by level; each folder is listed once, and no deeper than the bound below the
  // one asked for.
  std::deque<std::pair<std::string, std::size_t>> pending{{*f, 0}};
  std::set<std::string> listed;
  while (!pending.empty()) {
    auto [next, depth] = std::move(pending.front());
    pending.pop_front();
    // A folder reached twice fails the whole listing rather than being listed again, so an answer
    // that leads back to a listed folder cannot loop.
    if (!listed.insert(next).second) return base::fail(listing_repeats(next));
    auto level = list_one(next, clock);
    if (!level) return base::fail(level.error());
    for (Entry& e : *level) {
      if (recursive && e.meta.mode == Mode::folder) {
        // Example: with a depth bound of 2, folders found at depths 0 and 1 are queued at depths 1
        // and 2. One found at depth 2 would be at 3, and it fails the listing.
        if (depth + 1 > bounds.depth) return base::fail(listing_too_deep(*f, bounds));
        if (auto room = pending_text.keep(e.path.size()); !room) return room;
        // The path is queued before take moves the entry away.
        pending.emplace_back(e.path, depth + 1);
      }
      // The count spans every level, so the bound holds for the whole listing, not for each
      // folder.
      if (++entries > bounds.entries) return base::fail(listing_too_many(*f, bounds));
      if (auto taken = take(std::move(e)); !taken) return taken;
    }
    // Without recursion, nothing was queued and only the asked folder's level is listed.
    if (!recursive) break;
  }
  return {};
}

Result<Metadata> WebdavClient::stat(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  HttpRequest req;
  req.method = "PROPFIND";
  req.url = url(*p);
  req.headers = {"Depth: 0", "Content-Type: application/xml; charset=utf-8"};
  req.body = kPropfindBody;
  req.has_body = true;
  auto r = send(std::move(req));
  if (!r) return base::fail(r.error());
  if (p->ends_with('/') && (r->status == 403 || r->status == 405 || r->status == 409)) {
    // Servers refuse the folder form of a file's name in these ways (others answer for
    // the file, or 404).
    std::string_view name = *p;
    while (name.ends_with('/')) name.remove_suffix(1);
    return base::fail(not_a_folder(name, static_cast<int>(r->status)));
  }
  if (r->status != 207) return base::fail(failure(*p, *r));
  auto responses = parse_multistatus(r->body);
  if (!responses) return base::fail(responses.error());
  // The first response marked ok gives the answer; a Depth 0 answer concerns the path itself.
  for (DavResponse& resp : *responses) {
    if (!resp.ok) continue;
    if (resp.meta.mode == Mode::folder) resp.meta.content_length.reset();
    return resp.meta;
  }
  // An answer with no usable response fails rather than reporting an empty entry.
  return base::fail(std::string(p->empty() ? "/" : *p) + ": the server reported no properties");
}

// Never answers the empty optional, so checked_meta always asks HEAD here and can fill in an ETag
// that PROPFIND left out.
std::optional<Result<Metadata>> WebdavClient::head(std::string_view path) {
  auto p = checked_file(path);
  if (!p) return Result<Metadata>(base::fail(p.error()));
  HttpRequest req;
  req.method = "HEAD";
  req.url = url(*p);
  auto r = send(std::move(req));
  if (!r) return Result<Metadata>(base::fail(r.error()));
  // Any status but 200, 404 included, makes the result a failure, which checked_meta passes on.
  if (r->status != 200) return Result<Metadata>(base::fail(failure(*p, *r)));
  return Result<Metadata>(file_headers(*r));
}

Result<std::string> WebdavClient::read(std::string_view path, std::uint64_t start, std::uint64_t end) {
  return ranged_read(path, start, end, nullptr);
}

bool WebdavClient::reads_conditionally(const Metadata& seen) const {
  // A strong ETag or any date counts; a weak tag alone does not.
  return strong_etag(seen.etag) || seen.last_modified.has_value();
}

Result<std::string> WebdavClient::read_unchanged(std::string_view path, std::uint64_t start, std::uint64_t end,
                                                 const Metadata& seen) {
  return ranged_read(path, start, end, &seen);
}

Result<std::string> WebdavClient::ranged_read(std::string_view path, std::uint64_t start, std::uint64_t end,
                                              const Metadata* seen) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  // An empty window asks nothing of the server.
  if (start >= end) return std::string();
  HttpRequest req;
  req.url = url(*p);
  // end is exclusive and a Range's last byte inclusive: start 0 and end 1,048,576 ask
  // "bytes=0-1048575".
  req.headers = {"Range: bytes=" + std::to_string(start) + "-" + std::to_string(end - 1)};
  if (seen)
    for (std::string& line : unchanged_headers(*seen)) req.headers.push_back(std::move(line));
  // skip and limit carry the same window to the transport.
  req.skip = start;
  req.limit = end - start;
  auto r = send(std::move(req));
  if (!r) return base::fail(r.error());
  // A failed condition (412) means the object changed since seen.
  if (r->status == 412 && seen) return base::fail(changed_while_copied(*p));
  // A refused range (416), as when start lies at or past the end, reads as empty, which
  // StorageReader takes as the end.
  if (r->status == 416) return std::string();
  if (r->status != 200 && r->status != 206) return base::fail(failure(*p, *r));
  // Even a 200 or 206 is checked: answered_another_version compares the answer with seen.
  if (seen && answered_another_version(*r, *seen)) return base::fail(changed_while_copied(*p));
  return std::move(r->body);
}

std::optional<Opening> WebdavClient::open_ranged(std::string_view path, std::uint64_t end) {
  auto p = checked_file(path);
  // Every failure answers nothing, so open_read falls back to its stat first.
  if (!p || end == 0) return std::nullopt;
  HttpRequest req;
  req.url = url(*p);
  req.headers = {"Range: bytes=0-" + std::to_string(end - 1)};
  req.limit = end;
  auto r = send(std::move(req));
  if (!r) return std::nullopt;
  return opening_of(std::move(*r));
}

Result<std::unique_ptr<Writer>> WebdavClient::writer(std::string_view path) { return make_writer(path, true); }

Result<std::unique_ptr<Writer>> WebdavClient::fresh_writer(std::string_view path) { return make_writer(path, false); }

Result<std::unique_ptr<Writer>> WebdavClient::make_writer(std::string_view path, bool replaces) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  // The temporary sits in the target's own folder, so the final MOVE stays within that folder.
  std::string temp = parent_folder(*p) + base::temp_name_for(last_segment(*p));
  return std::unique_ptr<Writer>(new DavWriter(shared_from_this(), *p, std::move(temp), replaces));
}

base::Status WebdavClient::make_folder(std::string_view path) {
  auto p = checked_folder(path);
  if (!p) return base::fail(p.error());
  // The root needs no MKCOL.
  if (p->empty()) return {};
  HttpRequest req;
  req.method = "MKCOL";
  req.url = url(*p);
  auto r = send(std::move(req));
  if (!r) return base::fail(r.error());
  if (r->status == 201) return {};
  // A 409 means a missing parent. The recursion makes each missing ancestor, top first, and then
  // this folder is asked once more.
  if (r->status == 409 && !parent_folder(*p).empty()) {
    // A missing parent: make it, then this folder again.
    if (auto parent = make_folder(parent_folder(*p)); !parent) return parent;
    HttpRequest again;
    again.method = "MKCOL";
    again.url = url(*p);
    r = send(std::move(again));
    if (!r) return base::fail(r.error());
    if (r->status == 201) return {};
  }
  // Also reached when the retry answered 405. MKCOL refuses an existing path, and a stat tells
  // whether it is a folder; an existing file keeps the failure.
  if (r->status == 405) {
    // MKCOL refuses a path that exists: fine when it is a folder already.
    auto m = stat(*p);
    if (m && m->mode == Mode::folder) return {};
  }
  return base::fail(failure(*p, *r));
}

base::Status WebdavClient::remove(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  // An empty path is the root, which is refused rather than deleted.
  if (p->empty()) return base::fail("The connection's root folder cannot be deleted");
  HttpRequest req;
  req.method = "DELETE";
  req.url = url(*p);
  auto r = send(std::move(req));
  if (!r) return base::fail(r.error());
  // 207: parts of a folder could not be deleted.
  if (r->status != 200 && r->status != 204) return base::fail(failure(*p, *r));
  return {};
}

base::Status WebdavClient::remove_all(std::string_view folder) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  if (f->empty()) return base::fail("The connection's root folder cannot be deleted");
  return remove(*f);  // a collection's DELETE takes everything below it
}

// A DELETE sent with `conditions`: true when done, false when the server refused it as
// the condition failed (412), the item staying as it is.
Result<bool> WebdavClient::remove_if(const std::string& path, std::vector<std::string> conditions) {
  HttpRequest req;
  req.method = "DELETE";
  req.url = url(path);
  req.headers = std::move(conditions);
  auto r = send(std::move(req));
  if (!r) return base::fail(r.error());
  // A 412 means the condition failed and the item stays; this is not an error.
  if (r->status == 412) return false;
  // 207: parts of a folder could not be deleted.
  if (r->status != 200 && r->status != 204) return base::fail(failure(path, *r));
  return true;
}

Result<bool> WebdavClient::remove_unchanged(std::string_view path, const std::string& etag) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  // With no tag to compare there is no condition, and the file is deleted plainly.
  if (etag.empty()) {
    if (auto r = remove(*p); !r) return base::fail(r.error());
    return true;
  }
  auto done = remove_if(*p, {"If-Match: " + etag});
  // Done, or a failure, is passed on; only a 412 goes on to the weak-tag check.
  if (!done || *done) return done;
  // If-Match compares strongly: a tag the server marks weak for a file changed within
  // the last second never matches. Such a file, still of the same tag, goes on the
  // condition its date makes.
  auto now = stat(*p);
  if (!now) return base::fail(now.error());
  std::string_view tag = now->etag;
  // Example: copied tag "\"x\"" and stat tag "W/\"x\"" with a date: the delete is sent on the
  // date's condition. Any other tag, or no date, leaves the file.
  if (!tag.starts_with("W/") || tag.substr(2) != etag || !now->last_modified) return false;
  return remove_if(*p, unchanged_headers(*now));
}

Result<bool> WebdavClient::remove_if_empty(std::string_view folder) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  if (f->empty()) return base::fail("The connection's root folder cannot be deleted");
  auto counted = members_of(*f);
  if (!counted) return base::fail(counted.error());
  // A folder with members is left as it is and answers false.
  if (counted->members != 0) return false;
  // A member put in after the count changes the collection's tag: the DELETE, which
  // would take it, is refused then. A server that tags no collection gets the plain one.
  std::vector<std::string> conditions;
  // Only a strong tag is used, as If-Match never matches a weak one.
  if (strong_etag(counted->etag)) conditions.push_back("If-Match: " + counted->etag);
  return remove_if(*f, std::move(conditions));
}

Result<std::size_t> WebdavClient::count_members(std::string_view folder) {
  auto counted = members_of(folder);
  if (!counted) return base::fail(counted.error());
  return counted->members;
}

// Every member the server answers for counts, whether or not it tells the member's
// properties: a DELETE of the folder would take those too.
Result<WebdavClient::Members> WebdavClient::members_of(std::string_view folder) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  HttpRequest req;
  req.method = "PROPFIND";
  req.url = url(*f);
  req.headers = {"Depth: 1", "Content-Type: application/xml; charset=utf-8"};
  req.body = kPropfindBody;
  req.has_body = true;
  // Bounded by the listing's answer size but with no clock or entry bound, since the count is a
  // single PROPFIND.
  req.max_body = ListingClock().bounds().answer_bytes;
  auto r = send(std::move(req));
  if (!r) return base::fail(r.error());
  if (r->status != 207) return base::fail(failure(*f, *r));
  auto responses = parse_multistatus(r->body);
  if (!responses) return base::fail(responses.error());
  // Trailing slashes are dropped on both sides, so "d/" and "d" both match the folder's own href.
  std::string own = base_ + *f;
  while (own.ends_with('/')) own.pop_back();
  const std::string request_path = encoded_path(*f);
  Members counted;
  for (const DavResponse& resp : *responses) {
    auto decoded = href_path(resp.href, endpoint_.origin(), request_path);
    std::string_view at = decoded ? std::string_view(*decoded) : std::string_view();
    while (at.ends_with('/')) at.remove_suffix(1);
    // Any response that is not the folder's own counts, ok or not and decodable or not; the
    // folder's tag comes only from its own ok response.
    if (!decoded || at != own) {
      ++counted.members;
    } else if (resp.ok) {
      counted.etag = resp.meta.etag;
    }
  }
  return counted;
}

Result<Shared> build(const WebdavSettings& settings) {
  auto client = WebdavClient::create(settings);
  if (!client) return base::fail(client.error());
  return Shared(std::move(*client));
}

}  // namespace storage

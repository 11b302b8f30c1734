#include "storage/ftp_client.hpp"

#include <chrono>
#include <ctime>
#include <deque>
#include <set>
#include <utility>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/temp_sibling.hpp"
#include "storage/curl_stream.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/names.hpp"
#include "storage/paths.hpp"

namespace storage {

namespace {

// How long a request's wait on its sockets lasts at most before curl looks again; it
// bounds what curl's blind wait at a data channel's set-up costs (see Lease::perform).
constexpr std::chrono::milliseconds kFtpStep{5};

// An FTP command line must not carry a line break: the rest would be a second command.
bool command_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void common_options(CURL* h, const std::string& user, const std::string& password) {
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  // TLS 1.2 exactly. Under TLS 1.3 the server sends session tickets after the handshake,
  // also on an upload's data channel, where nothing reads them; closing that channel with
  // them unread makes the kernel reset the connection instead of ending it, and the server
  // (vsftpd) then fails a complete upload with 426, now and then.
  constexpr long kTls12 = CURL_SSLVERSION_TLSv1_2;
  curl_easy_setopt(h, CURLOPT_SSLVERSION, kTls12 | (kTls12 << 16));  // at least and at most (MAX_TLSv1_2)
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  if (!user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
}

// A whole file's download is as long as what arrives: libcurl would otherwise ask SIZE
// before RETR (or take the length its reply announces) and stop reading there, so a
// server that understates a file would hand over a cut copy that no later check could
// tell from the whole. The reader compares what arrived with the size it planned with.
// (A ranged read is bounded by its range instead, which this would make libcurl drop.)
void read_what_arrives(CURL* h) { curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L); }

struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() { curl_slist_free_all(list); }
};

// A file written under a temporary name in its folder, renamed over the target on close.
class FtpWriter final : public Writer {
 public:
  FtpWriter(std::shared_ptr<FtpClient> client, std::string path, bool fresh)
      : client_(std::move(client)),
        fresh_(fresh),
        path_(std::move(path)),
        folder_(parent_folder(path_)),
        temp_(base::temp_name_for(last_segment(path_))) {
    // The upload's failures name the file being written, not its hidden temporary.
    stream_ = std::make_unique<UploadStream>(
        [client = client_, target = folder_ + temp_, shown = path_](const UploadStream::Pull& pull) {
          return client->store(target, shown, pull);
        });
  }
  ~FtpWriter() override {
    if (!finished_) (void)abort();
  }

  base::Status write(std::span<const char> bytes) override {
    if (finished_) return base::fail(path_ + ": the upload is already finished");
    return stream_->push(bytes);
  }

  base::Status close() override {
    if (finished_) return base::fail(path_ + ": the upload is already finished");
    finished_ = true;
    if (auto s = stream_->finish(); !s) {
      (void)client_->commands(folder_, {"DELE " + temp_});
      return s;
    }
    if (fresh_) {
      auto there = client_->file_there(path_);
      if (!there || *there) {
        (void)client_->commands(folder_, {"DELE " + temp_});
        if (!there) return base::fail(there.error());
        return base::fail(path_ + ": File already exists");
      }
    }
    if (auto s = client_->commands(folder_, {"RNFR " + temp_, "RNTO " + last_segment(path_)}); !s) {
      (void)client_->commands(folder_, {"DELE " + temp_});
      return s;
    }
    return {};
  }

  base::Status abort() override {
    if (finished_) return {};
    finished_ = true;
    stream_->cancel();
    return client_->commands(folder_, {"DELE " + temp_});
  }

 private:
  std::shared_ptr<FtpClient> client_;
  bool fresh_;  // the name was seen free, and is given only while it still is
  std::string path_;
  std::string folder_;
  std::string temp_;
  std::unique_ptr<UploadStream> stream_;
  bool finished_ = false;
};

}  // namespace

Result<std::shared_ptr<FtpClient>> FtpClient::create(const FtpSettings& s) {
  auto client = std::make_shared<FtpClient>();
  // The stored form is "ftps://host:port", but the port is the ordinary FTP port: the
  // session starts in the clear and is upgraded with AUTH TLS before anything else.
  std::string_view text = s.endpoint;
  std::size_t sep = text.find("://");
  const std::string scheme =
      base::ascii_lower(sep == std::string_view::npos ? std::string_view{} : text.substr(0, sep));
  if (scheme != "ftps") return base::fail("An FTP connection needs an address of the form ftps://host:port");
  std::string_view authority = text.substr(sep + 3);
  while (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  if (authority.find_first_of("/?#@") != std::string_view::npos) {
    std::string_view host = authority.substr(0, authority.find(':'));
    return base::fail(std::string(host) + ": not a valid host name");
  }
  auto ep = parse_endpoint("ftps://" + std::string(authority), "ftps");
  if (!ep) return base::fail(ep.error());
  client->endpoint_ = std::move(*ep);
  if (client->endpoint_.port == 0) client->endpoint_.port = 21;
  std::string_view root = s.root;
  bool absolute = !root.empty() && root.front() == '/';
  std::string rel = normal_root(root);
  if (!rel.empty() && !valid_relative_path(rel)) return base::fail(s.root + ": not a valid root folder");
  // "%2F" makes the first folder absolute; without it the path is below the login folder.
  client->root_url_ = absolute ? "%2F" + base::percent_encode(rel, base::kUriPathUnreserved)
                               : base::percent_encode(rel, base::kUriPathUnreserved);
  if (absolute && rel.empty()) client->root_url_ = "%2F";
  if (!command_safe(s.user) || !command_safe(s.password))
    return base::fail("The user name or password holds a line break");
  client->user_ = s.user;
  client->password_ = s.password;
  client->transport_ = Transport{"ftp", "", s.bounds};
  return client;
}

std::string FtpClient::url(std::string_view path) const {
  return "ftp://" + endpoint_.authority() + "/" + root_url_ + base::percent_encode(path, base::kUriPathUnreserved);
}

Result<CurlPool::Lease> FtpClient::prepare(std::string_view path) {
  auto lease = pool_.take(transport_);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  std::string u = url(path);
  curl_easy_setopt(h, CURLOPT_URL, u.c_str());  // curl keeps its own copy
  common_options(h, user_, password_);
  return lease;
}

FtpClient::Outcome FtpClient::run(CurlPool::Lease& lease) {
  CURL* h = lease.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Outcome out;
  out.code = lease.perform(kFtpStep);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.reply);
  if (out.code != CURLE_OK) out.error = curl_failure(out.code, errbuf);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (out.code != CURLE_OK) lease.discard();
  return out;
}

base::Error FtpClient::failure(std::string_view path, const Outcome& o) const {
  std::string where = path.empty() ? endpoint_.authority() : std::string(path);
  if (o.code == CURLE_USE_SSL_FAILED)
    return base::Error(endpoint_.authority() + ": the server does not offer TLS, and plain FTP is not used");
  if (o.code == CURLE_LOGIN_DENIED)
    return base::Error(endpoint_.authority() + ": login refused; check the user name and password");
  // The last reply can be a later one (221 to the QUIT after a failure): only a refusal
  // is worth naming.
  std::string code = o.reply >= 400 ? " (FTP " + std::to_string(o.reply) + ")" : "";
  // 550: the server has no such file or folder (or hides it); the item counts as absent.
  if (o.code == CURLE_REMOTE_ACCESS_DENIED || o.code == CURLE_REMOTE_FILE_NOT_FOUND)
    return base::Error(where + ": not found or not accessible" + code,
                       o.reply == 550 ? base::ErrorKind::not_found : base::ErrorKind::other);
  return base::Error(where + ": " + o.error + code);
}

Result<std::vector<FtpItem>> FtpClient::list_items(const std::string& folder, const ListingClock& clock) {
  const ListingBounds& bounds = clock.bounds();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (clock.expired()) return base::fail(listing_too_slow(folder, bounds));
    bool mlsd = !no_mlsd_.load();
    auto lease = prepare(folder);
    if (!lease) return base::fail(lease.error());
    CURL* h = lease->get();
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, mlsd ? "MLSD" : "LIST");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clock.remaining_ms());
    BodySink sink;
    // One byte past the bound stops the transfer and tells an answer that is too large.
    sink.limit = bounds.answer_bytes + 1;
    sink.install(h);
    Outcome o = run(*lease);
    if (sink.data.size() > bounds.answer_bytes) {
      lease->discard();
      return base::fail(listing_too_large(folder, bounds));
    }
    if (o.code == CURLE_OK) {
      auto items =
          mlsd ? parse_mlsd(sink.data) : parse_unix_list(sink.data, static_cast<std::int64_t>(std::time(nullptr)));
      if (items.size() > bounds.entries) return base::fail(listing_too_many(folder, bounds));
      return items;
    }
    if (clock.expired()) return base::fail(listing_too_slow(folder, bounds));
    // 500/502/504 (and 501 for its argument): the server has no MLSD; from now on this
    // client lists with LIST.
    bool unsupported = o.reply == 500 || o.reply == 501 || o.reply == 502 || o.reply == 504;
    if (mlsd && unsupported) {
      no_mlsd_.store(true);
      continue;
    }
    return base::fail(failure(folder, o));
  }
  return base::fail(folder + ": the server lists this folder with neither MLSD nor LIST");
}

Result<std::vector<Entry>> FtpClient::list(std::string_view folder, bool recursive) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  return kept_entries(*f, [&](const auto& take) { return each_entry(*f, recursive, take); });
}

base::Status FtpClient::each_entry(std::string_view folder, bool recursive,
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
    if (!listed.insert(next).second) return base::fail(listing_repeats(next));
    auto items = list_items(next, clock);
    if (!items) return base::fail(items.error());
    std::set<std::string> names;
    for (FtpItem& item : *items) {
      // A name the answer holds twice is one entry: the first.
      if (!names.insert(item.name).second) continue;
      Entry e;
      bool dir = item.meta.mode == Mode::folder;
      e.name = item.name + (dir ? "/" : "");
      e.path = next + e.name;
      e.meta = item.meta;
      if (dir && recursive) {
        if (depth + 1 > bounds.depth) return base::fail(listing_too_deep(*f, bounds));
        if (auto room = pending_text.keep(e.path.size()); !room) return room;
        pending.emplace_back(e.path, depth + 1);
      }
      if (++entries > bounds.entries) return base::fail(listing_too_many(*f, bounds));
      if (auto taken = take(std::move(e)); !taken) return taken;
    }
    if (!recursive) break;
  }
  return {};
}

Result<Metadata> FtpClient::stat(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  if (p->empty()) return Metadata{Mode::folder, std::nullopt, std::nullopt, {}, false};
  if (!p->ends_with('/')) {
    auto file = stat_file(*p);
    if (!file) return base::fail(file.error());
    if (*file) return **file;
  }
  // The parent's listing describes files and folders alike, with MLSD or LIST.
  std::string name = last_segment(*p);
  if (name.back() == '/') name.pop_back();
  auto items = list_items(parent_folder(*p), ListingClock());
  if (!items) return base::fail(items.error());
  for (FtpItem& item : *items)
    if (item.name == name) return item.meta;
  return base::fail(base::ErrorKind::not_found, *p + ": not found");
}

Result<bool> FtpClient::file_there(const std::string& path) {
  auto file = stat_file(path);
  if (!file) return base::fail(file.error());
  return file->has_value();
}

Result<std::optional<Metadata>> FtpClient::stat_file(const std::string& path) {
  auto lease = prepare(path);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
  BodySink sink;
  sink.install(h);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Outcome o;
  o.code = lease->perform(kFtpStep);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &o.reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (o.code != CURLE_OK) {
    // A SIZE refused (a folder, a missing name) leaves the connection as it was.
    if (o.code == CURLE_REMOTE_FILE_NOT_FOUND) return std::optional<Metadata>();
    lease->discard();
    // A folder of that name on the way (CWD refused): the listing tells what is there.
    if (o.code == CURLE_REMOTE_ACCESS_DENIED) return std::optional<Metadata>();
    o.error = curl_failure(o.code, errbuf);
    return base::fail(failure(path, o));
  }
  curl_off_t size = -1;
  curl_off_t modified = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  curl_easy_getinfo(h, CURLINFO_FILETIME_T, &modified);
  // A server without SIZE: the listing gives what it has.
  if (size < 0) return std::optional<Metadata>();
  // SIZE tells a length, not what the name is: some servers answer it for a folder too,
  // so only a listing says whether it is one.
  Metadata m{Mode::unknown, static_cast<std::uint64_t>(size), std::nullopt, {}, false};
  if (modified >= 0) m.last_modified = Time{static_cast<std::int64_t>(modified), 0};
  return std::optional<Metadata>(std::move(m));
}

Result<std::string> FtpClient::read(std::string_view path, std::uint64_t start, std::uint64_t end) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  if (start >= end) return std::string();
  auto lease = prepare(*p);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  std::string range = std::to_string(start) + "-" + std::to_string(end - 1);
  curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  BodySink sink;
  sink.limit = end - start;
  sink.install(h);
  Outcome o = run(*lease);
  if (o.code != CURLE_OK && !(o.code == CURLE_WRITE_ERROR && sink.full)) {
    // A range that starts at or beyond the end is refused by some servers' REST.
    if (o.code == CURLE_BAD_DOWNLOAD_RESUME || o.code == CURLE_FTP_COULDNT_USE_REST) return std::string();
    return base::fail(failure(*p, o));
  }
  return std::move(sink.data);
}

Result<std::unique_ptr<ByteStream>> FtpClient::stream(std::string_view path) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  auto lease = prepare(*p);
  if (!lease) return base::fail(lease.error());
  read_what_arrives(lease->get());
  auto describe = [self = shared_from_this(), where = *p](CURLcode code, long reply, const std::string& text) {
    return self->failure(where, Outcome{code, reply, text});
  };
  return std::unique_ptr<ByteStream>(new CurlStream(std::move(*lease), kFtpStep, std::move(describe)));
}

base::Status FtpClient::store(const std::string& path, const std::string& shown, const UploadStream::Pull& pull) {
  auto lease = prepare(path);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  struct Source {
    const UploadStream::Pull* pull;
    bool aborted = false;
    static size_t read(char* buf, size_t size, size_t n, void* self) {
      auto* s = static_cast<Source*>(self);
      auto got = (*s->pull)(buf, size * n);
      if (!got) {
        s->aborted = true;
        return CURL_READFUNC_ABORT;
      }
      return *got;
    }
  } source{&pull};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &Source::read);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  Outcome o = run(*lease);
  // Servers that insist the data channel resume the control channel's TLS session (the
  // common setting) refuse any later transfer on this connection under TLS 1.3: a TLS 1.3
  // session is resumed once, the upload spent it, and the fresh one the server sent on
  // the upload's data channel was never read, since nothing is read there. The next
  // request logs in anew instead.
  lease->discard();
  if (source.aborted) return base::fail("The upload was cancelled");
  if (o.code != CURLE_OK) return base::fail(failure(shown, o));
  return {};
}

base::Status FtpClient::commands(const std::string& folder, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!command_safe(line)) return base::fail(folder + ": a name holds a line break");
  auto lease = prepare(folder);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  SlistGuard list;
  for (const std::string& line : lines) list.list = curl_slist_append(list.list, line.c_str());
  // After the change into the folder, so the names are relative to it.
  curl_easy_setopt(h, CURLOPT_POSTQUOTE, list.list);
  Outcome o = run(*lease);
  if (lease->get()) curl_easy_setopt(lease->get(), CURLOPT_POSTQUOTE, nullptr);
  if (o.code != CURLE_OK) return base::fail(failure(folder.empty() ? "/" : folder, o));
  return {};
}

Result<std::unique_ptr<Writer>> FtpClient::writer(std::string_view path) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  return std::unique_ptr<Writer>(new FtpWriter(shared_from_this(), *p, false));
}

Result<std::unique_ptr<Writer>> FtpClient::fresh_writer(std::string_view path) {
  auto p = checked_file(path);
  if (!p) return base::fail(p.error());
  return std::unique_ptr<Writer>(new FtpWriter(shared_from_this(), *p, true));
}

base::Status FtpClient::make_folder(std::string_view path) {
  auto f = checked_folder(path);
  if (!f) return base::fail(f.error());
  if (f->empty()) return {};
  auto lease = prepare(*f);
  if (!lease) return base::fail(lease.error());
  CURL* h = lease->get();
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // One level at a time, so that missing parents are made too.
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
  curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
  Outcome o = run(*lease);
  if (o.code != CURLE_OK) return base::fail(failure(*f, o));
  return {};
}

base::Status FtpClient::remove(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return base::fail(p.error());
  if (p->empty()) return base::fail("The connection's root folder cannot be deleted");
  bool dir = p->back() == '/';
  std::string name = last_segment(*p);
  if (dir) name.pop_back();
  return commands(parent_folder(*p), {(dir ? "RMD " : "DELE ") + name});
}

base::Status FtpClient::remove_all(std::string_view folder) {
  auto f = checked_folder(folder);
  if (!f) return base::fail(f.error());
  if (f->empty()) return base::fail("The connection's root folder cannot be deleted");
  auto entries = list(*f, true);
  if (!entries) return base::fail(entries.error());
  // Files first, then folders from the deepest up, then the folder itself.
  std::vector<std::string> folders;
  for (const Entry& e : *entries) {
    if (e.meta.mode == Mode::folder) {
      folders.push_back(e.path);
      continue;
    }
    if (auto s = remove(e.path); !s) return s;
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (auto s = remove(*it); !s) return s;
  return remove(*f);
}

Result<Shared> build(const FtpSettings& settings) {
  auto client = FtpClient::create(settings);
  if (!client) return base::fail(client.error());
  return Shared(std::move(*client));
}

}  // namespace storage

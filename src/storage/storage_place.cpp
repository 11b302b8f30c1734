#include "storage/storage_place.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "storage/http.hpp"
#include "storage/not_found.hpp"

namespace storage {
namespace {

// The folder form of an object path: no trailing "/" but one, "" at the root.
std::string folder_form(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.empty() ? std::string() : std::string(path) + "/";
}

std::string unsafe(std::string_view name) { return std::string(name) + ": unsafe name from server"; }

// Every component is a name that stays inside the folder.
bool safe_relative(std::string_view rel) {
  if (rel.empty()) return false;
  std::size_t i = 0;
  while (true) {
    const auto slash = rel.find('/', i);
    const auto part = rel.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}

// Adds every folder between the walked one and a file's folder.
void add_parent_folders(std::string_view rel, std::set<std::string>& folders) {
  for (auto slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
    folders.insert(std::string(rel.substr(0, slash)));
}

// The version a stat describes: its size, its tag and its date.
remote::Version version_of(const Metadata& m) {
  // A weak tag turns strong once the file has rested a second: the same version.
  std::string_view tag = m.etag;
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  remote::Version v{.size = m.content_length, .etag = std::string(tag), .modified = {}, .identity = {}};
  if (m.last_modified) v.modified = std::pair{m.last_modified->seconds, m.last_modified->nanoseconds};
  return v;
}

// What a copy's first read asks for: one buffer of the streaming copy.
constexpr std::uint64_t kOpeningBytes = 1 << 20;

// A file's metadata now, as every version a read opened is compared with: its stat, with
// the validators a read's answer (a HEAD) adds where the stat has none, where the client
// has such answers. Servers differ in which of the two kinds tells them: nginx gives an
// ETag on GET and HEAD and none in PROPFIND, lighttpd the reverse; a read's first answer
// that carries its validators agrees with this, and one that carries none is not used
// to open a read. Where the HEAD names another length or date than the stat, the stat
// stands alone: a server may answer GET and HEAD from a cache of its own for a moment
// (lighttpd keeps a second's), so that only the stat shows a file replaced.
Result<Metadata> checked_meta(Client& client, std::string_view path) {
  auto seen = client.stat(path);
  if (!seen || seen->mode == Mode::folder) return seen;
  auto headers = client.head(path);
  if (!headers) return seen;
  if (!*headers) return base::fail(headers->error());
  const Metadata& h = **headers;
  const auto seconds = [](const std::optional<Time>& t) { return t ? std::optional(t->seconds) : std::nullopt; };
  if ((h.content_length && h.content_length != seen->content_length) ||
      (h.last_modified && seen->last_modified && seconds(h.last_modified) != seconds(seen->last_modified)))
    return seen;
  Metadata m = std::move(*seen);
  if (m.etag.empty()) m.etag = h.etag;
  if (!m.last_modified) m.last_modified = h.last_modified;
  // Only an answer's own Date tells whether its date is young.
  if (h.last_modified) m.weak_date = h.weak_date;
  return m;
}

bool is_folder_entry(const Entry& e) { return e.meta.mode == Mode::folder || e.path.ends_with('/'); }

// Ranged reads of at most one buffer each. With a known length the reads stop there,
// and the last one asks for one byte beyond it: an object that holds more or fewer bytes
// than its stat said fails. Where the back end can, every read is conditional on the
// stat's ETag or date (a replaced object fails the read). Unless a strong ETag guarded
// every read (a date has whole seconds only), a fresh stat is compared with the first
// once the last byte is in. Without a length the reads go on until a range comes back
// short, a refused range (416) reading as empty. A client that reads a whole file in one
// request (FTP) is read that way instead, held to the same length and version checks.
// Otherwise an object with neither an ETag nor a date cannot be told from a changed one
// of the same size: it is read whole in one request, so every byte comes from one answer
// and thus one version, or, beyond what one request may hold in memory, not at all.
// A reader opened by a first ranged answer (Client::open_ranged) takes the version from
// that answer instead of a stat: the first read hands out what it holds, and a file
// that one read hands out whole needs no check at its end; the rest is read as above.
class StorageReader final : public remote::Source {
 public:
  StorageReader(Shared client, std::string path, Metadata meta)
      : client_(std::move(client)),
        path_(std::move(path)),
        meta_(std::move(meta)),
        conditional_(client_->reads_conditionally(meta_) && strong_etag(meta_.etag)),
        version_(version_of(meta_)) {}
  StorageReader(Shared client, std::string path, Opening opened)
      : StorageReader(std::move(client), std::move(path), std::move(opened.meta)) {
    head_ = std::move(opened.bytes);
    stream_asked_ = true;  // a client that answers ranges does not stream
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    if (ended_) return 0;
    if (!head_.empty()) return read_head(buffer);
    if (!stream_asked_) {
      stream_asked_ = true;
      auto stream = client_->stream(path_);
      if (!stream) return base::fail(stream.error());
      stream_ = std::move(*stream);
    }
    if (stream_) return read_streamed(buffer);
    if (!has_validator(meta_)) return read_from_whole(buffer);
    const std::optional<std::uint64_t>& size = meta_.content_length;
    std::uint64_t end = offset_ + buffer.size();
    if (size) end = std::min(end, *size + 1);
    auto bytes = client_->read_unchanged(path_, offset_, end, meta_);
    if (!bytes) return base::fail(bytes.error());
    if (bytes->size() > end - offset_) bytes->resize(end - offset_);
    const std::uint64_t reached = offset_ + bytes->size();
    if (size) {
      const bool more = reached > *size;
      const bool fewer = bytes->size() < end - offset_ && reached < *size;
      // Another size than announced: an object that was replaced says so first.
      if ((more || fewer) && !conditional_) {
        if (auto same = still_the_same(); !same) return base::fail(same.error());
      }
      if (more)
        return base::fail(path_ + ": holds more than the " + std::to_string(*size) + " bytes its stat announced");
      if (fewer)
        return base::fail(path_ + ": ended after " + std::to_string(reached) + " of the " + std::to_string(*size) +
                          " bytes its stat announced");
      if (reached == *size && end == *size + 1) ended_ = true;
    } else if (bytes->empty() || bytes->size() < end - offset_) {
      ended_ = true;
    }
    if (ended_ && !conditional_) {
      if (auto same = still_the_same(); !same) return base::fail(same.error());
    }
    std::copy(bytes->begin(), bytes->end(), buffer.begin());
    offset_ = reached;
    return bytes->size();
  }
  [[nodiscard]] const remote::Version& version() const override { return version_; }

  // The most an object without a validator may hold: it is kept in memory while copied.
  static constexpr std::uint64_t kWholeReadBytes = 16ull << 20;

 private:
  // The first read only: what does not fit is asked for again on condition, as every
  // later read is, so a change after this read is noticed as it always was.
  Result<std::size_t> read_head(std::span<char> buffer) {
    const std::size_t n = std::min(buffer.size(), head_.size());
    std::copy_n(head_.data(), n, buffer.data());
    offset_ = n;
    // One answer held the whole file, and one read hands it out: its bytes are that one
    // version.
    if (n == head_.size() && meta_.content_length && n == *meta_.content_length) ended_ = true;
    std::string().swap(head_);
    return n;
  }

  // The same checks on a file read in one request: the stream's end is the file's.
  Result<std::size_t> read_streamed(std::span<char> buffer) {
    auto got = stream_->read(buffer);
    if (!got) return base::fail(got.error());
    const std::optional<std::uint64_t>& size = meta_.content_length;
    const std::uint64_t reached = offset_ + *got;
    const bool more = size && reached > *size;
    if (*got == 0) {
      ended_ = true;
      stream_.reset();  // its connection serves the stat below
    }
    const bool fewer = ended_ && size && reached < *size;
    if (more || ended_) {
      if (auto same = still_the_same(); !same) return base::fail(same.error());
    }
    if (more) return base::fail(path_ + ": holds more than the " + std::to_string(*size) + " bytes its stat announced");
    if (fewer)
      return base::fail(path_ + ": ended after " + std::to_string(reached) + " of the " + std::to_string(*size) +
                        " bytes its stat announced");
    offset_ = reached;
    return *got;
  }

  // A date less than a minute old may be another version's too: alone it holds no
  // ranges to one version.
  static bool has_validator(const Metadata& m) {
    return !m.etag.empty() || (m.last_modified.has_value() && !m.weak_date);
  }

  Result<std::size_t> read_from_whole(std::span<char> buffer) {
    if (!whole_) {
      const std::optional<std::uint64_t>& size = meta_.content_length;
      if (size && *size > kWholeReadBytes) return base::fail(path_ + ": cannot be checked for changes");
      // One byte beyond the announced length (or the bound) shows an object that holds more.
      const std::uint64_t end = size ? *size + 1 : kWholeReadBytes + 1;
      auto bytes = client_->read(path_, 0, end);
      if (!bytes) return base::fail(bytes.error());
      if (!size && bytes->size() > kWholeReadBytes) return base::fail(path_ + ": cannot be checked for changes");
      if (size && bytes->size() > *size)
        return base::fail(path_ + ": holds more than the " + std::to_string(*size) + " bytes its stat announced");
      if (size && bytes->size() < *size)
        return base::fail(path_ + ": ended after " + std::to_string(bytes->size()) + " of the " +
                          std::to_string(*size) + " bytes its stat announced");
      whole_ = std::move(*bytes);
    }
    const std::size_t n = std::min<std::size_t>(buffer.size(), whole_->size() - offset_);
    std::copy_n(whole_->data() + static_cast<std::size_t>(offset_), n, buffer.data());
    offset_ += n;
    return n;
  }

  base::Status still_the_same() {
    auto now = checked_meta(*client_, path_);
    if (!now) return base::fail(now.error());
    if (now->mode == Mode::folder || version_of(*now) != version_) return base::fail(changed_while_copied(path_));
    return {};
  }

  Shared client_;
  std::string path_;
  Metadata meta_;
  bool conditional_;
  remote::Version version_;
  std::uint64_t offset_ = 0;
  bool ended_ = false;
  bool stream_asked_ = false;
  std::unique_ptr<ByteStream> stream_;
  std::optional<std::string> whole_;  // the object read in one request, when it has no validator
  std::string head_;                  // the first answer's bytes, until the first read
};

class StorageSink final : public remote::Sink {
 public:
  explicit StorageSink(std::unique_ptr<Writer> w) : w_(std::move(w)) {}
  base::Status write(std::span<const char> bytes) override { return w_->write(bytes); }
  base::Status commit() override { return w_->close(); }
  void abort() override { (void)w_->abort(); }

 private:
  std::unique_ptr<Writer> w_;
};

class ClientPlace final : public remote::Place {
 public:
  explicit ClientPlace(Shared client) : client_(std::move(client)) {}

  std::string path_of(std::string_view rest) const override {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(rest);
  }

  Result<std::optional<remote::Version>> read_version(std::string_view path) override {
    auto meta = checked_meta(*client_, path);
    if (!meta) {
      if (meta.error().is(base::ErrorKind::not_found)) return std::optional<remote::Version>();
      return base::fail(meta.error());
    }
    if (meta->mode == Mode::folder) return std::optional<remote::Version>();
    return std::optional<remote::Version>(version_of(*meta));
  }

  Result<std::optional<remote::Entry>> stat(std::string_view path) override {
    auto meta = client_->stat(path);
    if (!meta) {
      if (meta.error().is(base::ErrorKind::not_found)) return std::optional<remote::Entry>();
      return base::fail(meta.error());
    }
    return std::optional<remote::Entry>(remote::Entry{{}, meta->mode == Mode::folder, version_of(*meta)});
  }

  // A store may hold a file and a folder of one name: a path ending in "/" names the
  // folder, one without names the file when there is one, and the folder otherwise.
  // A server that refuses the folder form of a name (WebDAV's 403, 405 or 409) holds no
  // folder there. A failure names the path as it was given, not its folder form.
  Result<bool> is_folder(std::string_view path) override {
    if (!path.empty() && !path.ends_with('/')) {
      // A definite answer for the path as given stands; any other asks the folder form.
      auto at = client_->stat(path);
      if (at && at->mode != Mode::unknown) return at->mode == Mode::folder;
    }
    const std::string form = folder_form(path);
    auto meta = client_->stat(form);
    if (!meta) {
      if (meta.error().is(base::ErrorKind::not_found) || is_not_a_folder(meta.error().text)) return false;
      std::string message = meta.error();
      if (form != path && message.starts_with(form + ": ")) message = std::string(path) + message.substr(form.size());
      return base::fail(message);
    }
    return meta->mode == Mode::folder;
  }

  Result<std::vector<remote::Entry>> list(std::string_view folder) override {
    const std::string f(folder);
    auto listed = client_->list(f, false);
    if (!listed) return base::fail(listed.error());
    std::vector<remote::Entry> out;
    out.reserve(listed->size());
    for (const Entry& e : *listed) {
      if (e.path == f) continue;  // the folder's own entry
      std::string_view name = e.name;
      while (name.ends_with('/')) name.remove_suffix(1);
      if (name.empty()) continue;
      out.push_back(remote::Entry{std::string(name), is_folder_entry(e), version_of(e.meta)});
    }
    return out;
  }

  Result<remote::Walk> walk(std::string_view folder) override {
    const std::string prefix = folder_form(folder);
    auto listed = client_->list(prefix, true);
    if (!listed) return base::fail(listed.error());
    remote::Walk out;
    std::set<std::string> folders;
    for (const Entry& e : *listed) {
      if (!e.path.starts_with(prefix) || e.path.size() <= prefix.size()) continue;
      std::string_view rel = std::string_view(e.path).substr(prefix.size());
      const bool is_dir = e.meta.mode == Mode::folder || rel.ends_with('/');
      while (is_dir && rel.ends_with('/')) rel.remove_suffix(1);
      if (!safe_relative(rel)) return base::fail(unsafe(e.path));
      add_parent_folders(rel, folders);
      if (is_dir) {
        folders.insert(std::string(rel));
        continue;
      }
      out.files.push_back(remote::WalkEntry{std::string(rel), e.meta.content_length.value_or(0)});
    }
    out.folders.assign(folders.begin(), folders.end());
    return out;
  }

  // Sizes are added as the entries come; none is kept.
  Result<remote::FolderSize> folder_size(std::string_view folder) override {
    remote::FolderSize size;
    auto listed = client_->each_entry(folder_form(folder), true, [&](Entry&& e) -> base::Status {
      if (!is_folder_entry(e)) {
        ++size.files;
        size.bytes += e.meta.content_length.value_or(0);
      }
      return {};
    });
    if (!listed) return base::fail(listed.error());
    return size;
  }

  // One plain ranged request, bounded by the length a stat reports.
  Result<std::string> read(std::string_view path, std::uint64_t offset, std::uint64_t n) override {
    auto meta = client_->stat(path);
    if (!meta) return base::fail(meta.error());
    const std::uint64_t size = meta->content_length.value_or(0);
    if (offset >= size || n == 0) return std::string();
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
    const std::uint64_t end = std::min(size, offset + std::min(n, room));
    return client_->read(path, offset, end);
  }

  // The first read tells the version where it can; a stat comes first only where it
  // cannot, and answers the failures as it always has.
  Result<std::unique_ptr<remote::Source>> open_read(std::string_view path) override {
    const std::string p(path);
    if (auto opened = client_->open_ranged(p, kOpeningBytes))
      return std::unique_ptr<remote::Source>(new StorageReader(client_, p, std::move(*opened)));
    // The version is taken from the answers every later check asks again.
    auto meta = checked_meta(*client_, p);
    if (!meta) return base::fail(meta.error());
    if (meta->mode == Mode::folder) return base::fail(p + ": not a regular file");
    return std::unique_ptr<remote::Source>(new StorageReader(client_, p, std::move(*meta)));
  }

  // An upload is invisible under its name until its writer closes: the store's own
  // temporary. Some servers (WebDAV) store nothing in a folder that does not exist:
  // callers make the folder first.
  // A name seen free is given only while it is, where the protocol can promise that.
  Result<std::unique_ptr<remote::Sink>> open_write(std::string_view path,
                                                   const remote::WriteOptions& options) override {
    auto w = options.replaces ? client_->writer(path) : client_->fresh_writer(path);
    if (!w) return base::fail(w.error());
    return std::unique_ptr<remote::Sink>(new StorageSink(std::move(*w)));
  }

  [[nodiscard]] bool refuses_taken_names() const override { return client_->refuses_taken_names(); }

  base::Status make_folder(std::string_view path) override { return client_->make_folder(folder_form(path)); }
  base::Status remove(std::string_view path) override { return client_->remove(path); }
  base::Status remove_tree(std::string_view folder) override { return client_->remove_all(folder_form(folder)); }

  base::Status remove_if_empty(std::string_view path) override {
    const std::string folder = folder_form(path);
    if (folder.empty()) return {};  // the connection's root stays
    // A fresh count, of members a listing would leave out too: a folder's delete may take
    // everything in it (a WebDAV collection's does), so it is sent only for an empty one,
    // and only while it is as it was counted where the protocol can say so.
    auto removed = client_->remove_if_empty(folder);
    if (!removed && !removed.error().is(base::ErrorKind::not_found)) return base::fail(removed.error());
    return {};
  }

  Result<bool> remove_unchanged(std::string_view path, const remote::Version& copied) override {
    return client_->remove_unchanged(path, copied.etag);
  }

 private:
  Shared client_;
};

}  // namespace

remote::Shared make_place(Shared client) { return std::make_shared<ClientPlace>(std::move(client)); }

}  // namespace storage

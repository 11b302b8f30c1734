#include "xfer/endpoint_sftp.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "fs/copy_engine.hpp"
#include "storage/listing_bounds.hpp"
#include "fs/pending_file.hpp"

namespace xfer::sftp_place {
namespace {

std::string at(const sftp::Session& s, std::string_view path, const std::string& error) {
  return sftp::failure_at(s, path, error);
}

std::string without_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  return std::string(p);
}

std::string below(const std::string& path, const std::string& rel) {
  if (rel.empty()) return path;
  std::string base = path;
  while (base.ends_with('/')) base.pop_back();
  return base + "/" + rel;
}

// Files and the folders the walk descends into; a name that could leave its folder fails,
// and so do folders nested deeper than the listing bound or a folder listed twice.
Result<Walk> walk_all(sftp::Session& s, const std::string& path) {
  const storage::ListingBounds bounds = storage::listing_bounds();
  Walk out;
  std::vector<std::pair<std::string, std::size_t>> stack{{std::string(), 0}};
  std::set<std::string> listed;
  while (!stack.empty()) {
    const auto [rel, depth] = std::move(stack.back());
    stack.pop_back();
    const std::string request = below(path, rel);
    if (!listed.insert(rel).second) return base::fail(storage::listing_repeats(request));
    auto entries = s.list(request);
    if (!entries) return base::fail(at(s, request, entries.error()));
    for (const sftp::Attrs& a : *entries) {
      if (a.name == "." || a.name == "..") continue;
      if (!safe_name(a.name)) return base::fail(a.name + ": unsafe name from server");
      std::string entry = rel.empty() ? a.name : rel + "/" + a.name;
      if (a.is_dir()) {
        if (depth + 1 > bounds.depth) return base::fail(storage::listing_too_deep(path, bounds));
        out.folders.push_back(entry);
        stack.emplace_back(std::move(entry), depth + 1);
      } else {
        out.files.push_back(WalkEntry{std::move(entry), a.size.value_or(0)});
      }
    }
  }
  return out;
}

class SftpReader final : public SourceReader {
 public:
  SftpReader(sftp::Shared s, std::string path, std::unique_ptr<sftp::Reader> r)
      : s_(std::move(s)), path_(std::move(path)), r_(std::move(r)), version_(sftp_version(r_->opened())),
        mode_(r_->opened().permissions) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    auto got = r_->read(buffer);
    if (!got) return got;
    read_ += *got;
    if (*got > 0 || buffer.empty()) return got;
    // The end: the file is still the version opened (a replaced one says so first), and
    // exactly its size came.
    auto now = s_->stat(path_);
    if (!now) return base::fail(at(*s_, path_, now.error()));
    if (!*now || (*now)->is_dir() || sftp_version(**now) != version_)
      return base::fail(storage::changed_while_copied(path_));
    if (version_.size && read_ != *version_.size)
      return base::fail(path_ + ": ended after " + std::to_string(read_) + " of the " +
                        std::to_string(*version_.size) + " bytes its stat announced");
    return got;
  }
  [[nodiscard]] const FileVersion& version() const override { return version_; }
  [[nodiscard]] std::optional<unsigned> mode() const override { return mode_; }

 private:
  sftp::Shared s_;
  std::string path_;
  std::unique_ptr<sftp::Reader> r_;
  FileVersion version_;
  std::uint64_t read_ = 0;
  std::optional<unsigned> mode_;
};

// The temporary takes the destination's name only once complete, and the destination's
// name never stops naming a whole file while an old one exists: with the server's
// "posix-rename@openssh.com" the new file replaces the old in one step; without it the
// old file is first renamed aside, the new one into place, and only then is the aside
// copy removed (or put back, should the second rename fail). Once the old file has left
// its name the temporary is never removed: a failure then names where each file is.
class SftpWriter final : public DestWriter {
 public:
  SftpWriter(sftp::Shared s, std::string dest, std::string temp, std::unique_ptr<sftp::Writer> w, bool replaces)
      : s_(std::move(s)), dest_(std::move(dest)), temp_(std::move(temp)), w_(std::move(w)), replaces_(replaces) {}
  ~SftpWriter() override { abandon(); }

  base::Status write(std::span<const char> bytes) override {
    if (auto put = w_->write(bytes); !put) return base::fail(at(*s_, dest_, put.error()));
    return {};
  }

  base::Status finish() override {
    auto closed = w_->close();
    w_.reset();
    if (!closed) return base::fail(at(*s_, dest_, closed.error()));
    if (s_->posix_rename_offered()) {
      if (auto moved = s_->posix_rename(temp_, dest_); !moved) return base::fail(at(*s_, dest_, moved.error()));
      temp_.clear();
      return {};
    }
    // The plain rename refuses an existing target: when the decision's stat just saw a
    // file there, it is not tried first.
    if (!replaces_) {
      auto moved = s_->rename(temp_, dest_);
      if (moved) {
        temp_.clear();
        return {};
      }
      auto there = s_->lstat(dest_);
      if (!there) return base::fail(at(*s_, dest_, there.error()));
      if (!*there) return base::fail(at(*s_, dest_, moved.error()));
      if ((*there)->is_dir()) return base::fail(at(*s_, dest_, "a folder is in the way"));
    }
    return replace_through_aside();
  }

  void abandon() override {
    w_.reset();
    if (!temp_.empty()) (void)s_->remove(temp_);
    temp_.clear();
  }

 private:
  base::Status replace_through_aside() {
    const std::string aside = fs::temp_sibling_name(dest_);
    // Until the old file has moved, nothing has changed: a failure drops the temporary.
    if (auto away = s_->rename(dest_, aside); !away) return base::fail(at(*s_, dest_, away.error()));
    if (auto moved = s_->rename(temp_, dest_); !moved) {
      if (auto back = s_->rename(aside, dest_); back) return base::fail(at(*s_, dest_, moved.error()));
      // Neither file has the name: both are kept where they are, and named.
      const std::string kept = std::exchange(temp_, std::string());
      return base::fail(at(*s_, dest_, moved.error() + "; the old file is kept as " + aside + " and the new one as " + kept));
    }
    temp_.clear();
    // The new file is in place. An old copy the server will not remove now only takes
    // room under its hidden name; the copy itself is complete.
    static_cast<void>(s_->remove(aside));
    return {};
  }

  sftp::Shared s_;
  std::string dest_;
  std::string temp_;
  std::unique_ptr<sftp::Writer> w_;
  bool replaces_;
};

// The parent of a request path ("" when it has none).
std::string parent_path(const std::string& path) {
  std::string_view t = path;
  while (t.ends_with('/')) t.remove_suffix(1);
  const auto slash = t.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(t.substr(0, slash));
}

}  // namespace

bool safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

FileProbe stat_file(sftp::Session& s, const std::string& path) {
  auto a = s.stat(path);
  if (!a) return base::fail(at(s, path, a.error()));
  if (!*a || (*a)->is_dir()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*a)->size.value_or(0));
}

FileVersion sftp_version(const sftp::Attrs& a) {
  FileVersion v{.size = a.size, .etag = {}, .modified = {}};
  if (a.mtime) v.modified = std::pair{static_cast<std::int64_t>(*a.mtime), std::uint32_t{0}};
  return v;
}

Result<std::optional<FileVersion>> file_version(sftp::Session& s, const std::string& path) {
  auto a = s.stat(path);
  if (!a) return base::fail(at(s, path, a.error()));
  if (!*a || (*a)->is_dir()) return std::optional<FileVersion>();
  return std::optional<FileVersion>(sftp_version(**a));
}

Result<bool> is_dir(sftp::Session& s, const std::string& path) {
  auto a = s.stat(path);
  if (!a) return base::fail(at(s, path, a.error()));
  return *a && (*a)->is_dir();
}

Result<Walk> walk(sftp::Session& s, const std::string& path) { return walk_all(s, path); }

base::Status mkdir(sftp::Session& s, const std::string& path) {
  std::string current;
  std::string last_error;
  std::size_t i = 0;
  const bool absolute = path.starts_with('/');
  while (i < path.size()) {
    const auto slash = path.find('/', i);
    const auto end = slash == std::string::npos ? path.size() : slash;
    const std::string part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    current = current.empty() ? (absolute ? "/" + part : part) : current + "/" + part;
    // A level that exists already, or one the server refuses, is passed over: the
    // final check below decides.
    auto made = s.mkdir(current);
    last_error = made ? std::string() : made.error();
  }
  if (current.empty()) return {};
  auto a = s.stat(current);
  if (a && *a && (*a)->is_dir()) return {};
  if (!last_error.empty()) return base::fail(at(s, current, last_error));
  if (!a) return base::fail(at(s, current, a.error()));
  return base::fail(current + ": not a folder");
}

base::Status delete_file(sftp::Session& s, const std::string& path) {
  if (auto r = s.remove(path); !r) return base::fail(at(s, path, r.error()));
  return {};
}

base::Status delete_dir(sftp::Session& s, const std::string& path) {
  auto w = walk_all(s, path);
  if (!w) return base::fail(w.error());
  for (const WalkEntry& f : w->files)
    if (auto d = delete_file(s, below(path, f.rel)); !d) return d;
  std::vector<std::string> folders = w->folders;
  std::sort(folders.begin(), folders.end(), std::greater<>());
  for (const std::string& rel : folders) (void)s.rmdir(below(path, rel));
  if (auto r = s.rmdir(without_trailing_slashes(path)); !r) return base::fail(at(s, path, r.error()));
  return {};
}

base::Status remove_if_empty(sftp::Session& s, const std::string& path) {
  // The protocol does not tell a folder that still holds something from other refusals:
  // a folder that cannot go simply stays.
  (void)s.rmdir(without_trailing_slashes(path));
  return {};
}

Result<std::unique_ptr<SourceReader>> open_source(const sftp::Shared& s, const std::string& path) {
  // The file's permission bits travel with its copy (the reader keeps the attributes of
  // the file it opened); a server that does not say has none.
  auto r = s->open_read(path);
  if (!r) return base::fail(at(*s, path, r.error()));
  return std::unique_ptr<SourceReader>(new SftpReader(s, path, std::move(*r)));
}

Result<std::unique_ptr<DestWriter>> open_dest(const RemotePlace& place, const sftp::Shared& s,
                                              TransferCounters& counters, bool replaces, unsigned mode) {
  const std::string& path = place.path;
  if (const std::string folder = parent_path(path); !folder.empty()) {
    const std::string key = place.id + "\n" + folder;
    if (!counters.made_folders.contains(key)) {
      if (auto made = mkdir(*s, folder); !made) return base::fail(made.error());
      counters.made_folders.insert(key);
    }
  }
  const std::string temp = fs::temp_sibling_name(path);
  // Created with the bits a local copy would get; the server's own umask may take more.
  auto w = s->open_write(temp, fs::copy_mode(mode) & ~fs::current_umask());
  if (!w) return base::fail(at(*s, path, w.error()));
  return std::unique_ptr<DestWriter>(new SftpWriter(s, path, temp, std::move(*w), replaces));
}

}  // namespace xfer::sftp_place

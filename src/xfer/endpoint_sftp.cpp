#include "xfer/endpoint_sftp.hpp"

#include <algorithm>
#include <functional>

#include "fs/copy_engine.hpp"
#include "fs/pending_file.hpp"

namespace xfer::sftp_place {
namespace {

std::string at(std::string_view path, const std::string& error) { return std::string(path) + ": " + error; }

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

// Files and the folders the walk descends into; a name that could leave its folder fails.
Result<Walk> walk_all(sftp::Session& s, const std::string& path) {
  Walk out;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string request = below(path, rel);
    auto entries = s.list(request);
    if (!entries) return base::fail(at(request, entries.error()));
    for (const sftp::Attrs& a : *entries) {
      if (a.name == "." || a.name == "..") continue;
      if (!safe_name(a.name)) return base::fail(a.name + ": unsafe name from server");
      std::string entry = rel.empty() ? a.name : rel + "/" + a.name;
      if (a.is_dir()) {
        out.folders.push_back(entry);
        stack.push_back(std::move(entry));
      } else {
        out.files.push_back(WalkEntry{std::move(entry), a.size.value_or(0)});
      }
    }
  }
  return out;
}

class SftpReader final : public SourceReader {
 public:
  SftpReader(std::unique_ptr<sftp::Reader> r, std::optional<unsigned> mode) : r_(std::move(r)), mode_(mode) {}
  Result<std::size_t> read(std::span<char> buffer) override { return r_->read(buffer); }
  [[nodiscard]] std::optional<unsigned> mode() const override { return mode_; }

 private:
  std::unique_ptr<sftp::Reader> r_;
  std::optional<unsigned> mode_;
};

// The temporary takes the destination's name only once complete. The server's plain
// rename refuses an existing target, so an overwrite removes the old file just before
// the rename: the one moment in which neither the old nor the new file has the name.
class SftpWriter final : public DestWriter {
 public:
  SftpWriter(sftp::Shared s, std::string dest, std::string temp, std::unique_ptr<sftp::Writer> w, bool replaces)
      : s_(std::move(s)), dest_(std::move(dest)), temp_(std::move(temp)), w_(std::move(w)), replaces_(replaces) {}
  ~SftpWriter() override { abandon(); }

  base::Status write(std::span<const char> bytes) override {
    if (auto put = w_->write(bytes); !put) return base::fail(at(dest_, put.error()));
    return {};
  }

  base::Status finish() override {
    auto closed = w_->close();
    w_.reset();
    if (!closed) return base::fail(at(dest_, closed.error()));
    // A file known to be there goes just before the rename (two requests, not four); if
    // the rename still fails, the checks below decide.
    if (replaces_) static_cast<void>(s_->remove(dest_));
    if (auto moved = s_->rename(temp_, dest_); moved) {
      temp_.clear();
      return {};
    }
    auto there = s_->stat(dest_);
    if (!there) return base::fail(at(dest_, there.error()));
    if (*there) {
      if (there->has_value() && (*there)->is_dir()) return base::fail(at(dest_, "a folder is in the way"));
      if (auto gone = s_->remove(dest_); !gone) return base::fail(at(dest_, gone.error()));
    }
    if (auto moved = s_->rename(temp_, dest_); !moved) return base::fail(at(dest_, moved.error()));
    temp_.clear();
    return {};
  }

  void abandon() override {
    w_.reset();
    if (!temp_.empty()) (void)s_->remove(temp_);
    temp_.clear();
  }

 private:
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
  if (!a) return base::fail(at(path, a.error()));
  if (!*a || (*a)->is_dir()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*a)->size.value_or(0));
}

Result<bool> is_dir(sftp::Session& s, const std::string& path) {
  auto a = s.stat(path);
  if (!a) return base::fail(at(path, a.error()));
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
  if (!last_error.empty()) return base::fail(at(current, last_error));
  if (!a) return base::fail(at(current, a.error()));
  return base::fail(at(current, "not a folder"));
}

base::Status delete_file(sftp::Session& s, const std::string& path) {
  if (auto r = s.remove(path); !r) return base::fail(at(path, r.error()));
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
  if (auto r = s.rmdir(without_trailing_slashes(path)); !r) return base::fail(at(path, r.error()));
  return {};
}

base::Status remove_if_empty(sftp::Session& s, const std::string& path) {
  // The protocol does not tell a folder that still holds something from other refusals:
  // a folder that cannot go simply stays.
  (void)s.rmdir(without_trailing_slashes(path));
  return {};
}

Result<std::unique_ptr<SourceReader>> open_source(const sftp::Shared& s, const std::string& path) {
  // The file's permission bits travel with its copy; a server that does not say has none.
  auto attrs = s->stat(path);
  if (!attrs) return base::fail(at(path, attrs.error()));
  std::optional<unsigned> mode;
  if (*attrs && (*attrs)->permissions) mode = *(*attrs)->permissions;
  auto r = s->open_read(path);
  if (!r) return base::fail(at(path, r.error()));
  return std::unique_ptr<SourceReader>(new SftpReader(std::move(*r), mode));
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
  if (!w) return base::fail(at(path, w.error()));
  return std::unique_ptr<DestWriter>(new SftpWriter(s, path, temp, std::move(*w), replaces));
}

}  // namespace xfer::sftp_place

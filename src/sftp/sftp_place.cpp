#include "sftp/sftp_place.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/temp_sibling.hpp"
#include "remote/listing_bounds.hpp"
#include "sftp/sftp_paths.hpp"

namespace sftp {
namespace {

constexpr int kNoSuchFile = 2;          // SSH_FX_NO_SUCH_FILE
constexpr int kFileAlreadyExists = 11;  // SSH_FX_FILE_ALREADY_EXISTS

// A name from a server's listing that stays inside the listed folder.
bool safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Size and modification time, as SFTP reports them, and the owner, group and permission
// bits: the protocol names no inode, so a file put in another's place with the same size
// and time is told apart only where one of those differs.
remote::Version version_of(const Attrs& a) {
  remote::Version v{.size = a.size, .etag = {}, .modified = {}, .identity = {}};
  if (a.mtime) v.modified = std::pair{static_cast<std::int64_t>(*a.mtime), std::uint32_t{0}};
  // A field the server leaves out counts as one value of its own.
  const auto put = [&](const std::optional<std::uint32_t>& field) {
    v.identity.push_back(field ? std::uint64_t{*field} + 1 : 0);
  };
  put(a.uid);
  put(a.gid);
  put(a.permissions);
  return v;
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

remote::Entry entry_of(const Attrs& a) { return remote::Entry{a.name, a.is_dir(), version_of(a)}; }

// An entry the server sends without permission bits, or without a file type in them,
// is taken for a file.
remote::Kind kind_of_attrs(const Attrs& a) {
  if (a.is_dir()) return remote::Kind::folder;
  if (a.is_link()) return remote::Kind::link;
  const unsigned type = a.permissions.value_or(0) & 0170000U;
  return type == 0 || type == 0100000U ? remote::Kind::file : remote::Kind::special;
}

std::string parent_path(const std::string& path) {
  const std::string p = without_trailing_slashes(path);
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

class SftpReader final : public remote::Source {
 public:
  SftpReader(Shared s, std::string path, std::unique_ptr<Reader> r)
      : s_(std::move(s)),
        path_(std::move(path)),
        r_(std::move(r)),
        version_(version_of(r_->opened())),
        mode_(r_->opened().permissions) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    if (ended_) return std::size_t{0};
    auto got = r_->read(buffer);
    if (!got) return got;
    read_ += *got;
    if (*got > 0 || buffer.empty()) return got;
    // The end: the file is still the version opened (a replaced one says so first), and
    // exactly its size came. The stat goes with the file's close.
    auto now = r_->stat_and_close(path_);
    if (!now) return base::fail(failure_at(*s_, path_, now.error()));
    if (!*now || (*now)->is_dir() || version_of(**now) != version_)
      return base::fail(remote::changed_while_copied(path_));
    if (version_.size && read_ != *version_.size)
      return base::fail(path_ + ": ended after " + std::to_string(read_) + " of the " + std::to_string(*version_.size) +
                        " bytes its stat announced");
    ended_ = true;
    return got;
  }
  [[nodiscard]] const remote::Version& version() const override { return version_; }
  [[nodiscard]] std::optional<unsigned> mode() const override { return mode_; }

 private:
  Shared s_;
  std::string path_;
  std::unique_ptr<Reader> r_;
  remote::Version version_;
  std::uint64_t read_ = 0;
  std::optional<unsigned> mode_;
  bool ended_ = false;  // the end was checked and the file closed
};

// The temporary takes the destination's name only once complete, and the destination's
// name never stops naming a whole file while an old one exists. A file that replaces one
// (the decision saw a file there): with the server's "posix-rename@openssh.com" the new
// file replaces the old in one step; without it the old file is first renamed aside, the
// new one into place, and only then is the aside copy removed (or put back, should the
// second rename fail). Once the old file has left its name the temporary is never
// removed: a failure then names where each file is, and so does a success that could
// not remove the aside copy. A fresh file (the name was seen free) takes the name only
// while it is free: the name is looked up right before the plain rename, which on most
// servers refuses an existing target too (some servers' plain rename replaces), so a
// file that took the name meanwhile is kept: the commit fails with "<path>: File
// already exists" and the temporary goes. A durable file is flushed to the server's disk
// before it takes its name, where the server offers that.
class SftpSink final : public remote::Sink {
 public:
  SftpSink(Shared s, std::string dest, std::string temp, std::unique_ptr<Writer> w, bool replaces, bool durable,
           std::string entered)
      : s_(std::move(s)),
        dest_(std::move(dest)),
        temp_(std::move(temp)),
        w_(std::move(w)),
        replaces_(replaces),
        durable_(durable),
        entered_(std::move(entered)) {}
  ~SftpSink() override { abort(); }

  base::Status write(std::span<const char> bytes) override {
    if (auto put = w_->write(bytes); !put) return base::fail(failure_at(*s_, dest_, put.error()));
    return {};
  }

  base::Status commit() override {
    auto closed = w_->close(durable_);
    w_.reset();
    if (!closed) return base::fail(failure_at(*s_, dest_, closed.error()));
    if (auto holds = entered_folders_hold(); !holds) return holds;
    if (replaces_) {
      if (!s_->posix_rename_offered()) return replace_through_aside();
      if (auto moved = s_->posix_rename(temp_, dest_); !moved) return base::fail(failure_at(*s_, dest_, moved.error()));
      temp_.clear();
      return {};
    }
    if (auto free = still_free(); !free) return free;
    auto moved = s_->rename(temp_, dest_);
    if (moved) {
      temp_.clear();
      return {};
    }
    if (auto free = still_free(); !free) return free;
    // The name is still free and the plain rename was refused for another cause (a
    // server may refuse it and offer only its replacing one): the replacing rename
    // places the file.
    if (!s_->posix_rename_offered()) return base::fail(failure_at(*s_, dest_, moved.error()));
    if (auto placed = s_->posix_rename(temp_, dest_); !placed)
      return base::fail(failure_at(*s_, dest_, placed.error()));
    temp_.clear();
    return {};
  }

  void abort() override {
    w_.reset();
    if (!temp_.empty()) (void)s_->remove(temp_);
    temp_.clear();
  }

 private:
  // The folder the transfer entered and each folder below it down to the file's own are
  // still folders, not links swapped in since they were entered: the rename names its
  // target by path, so a link there now would carry the file outside. The protocol holds
  // no folder open, so this look is the nearest the rename can be to it.
  base::Status entered_folders_hold() {
    if (entered_.empty()) return {};
    const std::string top = without_trailing_slashes(entered_);
    const std::string folder = parent_path(dest_);
    if (folder != top && !folder.starts_with(top + "/")) return {};
    std::string current = top;
    std::size_t from = top.size();
    for (;;) {
      auto now = s_->lstat(current);
      if (!now) return base::fail(failure_at(*s_, current, now.error()));
      if (!*now || !(*now)->is_dir()) return base::fail(remote::moved_while_worked_on(current));
      if (current.size() >= folder.size()) return {};
      const auto slash = folder.find('/', from + 1);
      current = folder.substr(0, slash);
      from = slash == std::string::npos ? folder.size() : slash;
    }
  }

  // Nothing holds the destination's name.
  base::Status still_free() {
    auto there = s_->lstat(dest_);
    if (!there) return base::fail(failure_at(*s_, dest_, there.error()));
    if (!*there) return {};
    if ((*there)->is_dir()) return base::fail(failure_at(*s_, dest_, "a folder is in the way"));
    return base::fail(failure_at(*s_, dest_, status_text(kFileAlreadyExists)));
  }

  base::Status replace_through_aside() {
    const std::string aside = base::temp_sibling_name(dest_);
    // Until the old file has moved, nothing has changed: a failure drops the temporary.
    if (auto away = s_->rename(dest_, aside); !away) return base::fail(failure_at(*s_, dest_, away.error()));
    if (auto moved = s_->rename(temp_, dest_); !moved) {
      if (auto back = s_->rename(aside, dest_); back) return base::fail(failure_at(*s_, dest_, moved.error()));
      // Neither file has the name: both are kept where they are, and named.
      const std::string kept = std::exchange(temp_, std::string());
      return base::fail(
          failure_at(*s_, dest_, moved.error() + "; the old file is kept as " + aside + " and the new one as " + kept));
    }
    temp_.clear();
    // The new file is in place; an old copy the server will not remove stays under its
    // hidden name, and the failure says where.
    if (auto removed = s_->remove(aside); !removed)
      return base::fail(
          failure_at(*s_, dest_, removed.error() + "; the new file is in place, the old one is left as " + aside));
    return {};
  }

  Shared s_;
  std::string dest_;
  std::string temp_;
  std::unique_ptr<Writer> w_;
  bool replaces_;
  bool durable_;
  std::string entered_;
};

class SessionPlace final : public remote::Place {
 public:
  SessionPlace(std::string root, Shared session) : root_(std::move(root)), s_(std::move(session)) {}

  [[nodiscard]] const Shared& session() const { return s_; }

  std::string path_of(std::string_view rest) const override { return abs(root_, rest); }

  Result<std::optional<remote::Entry>> stat(std::string_view path) override {
    auto a = s_->stat(path);
    if (!a) return base::fail(at(path, a.error()));
    if (!*a) return std::optional<remote::Entry>();
    return std::optional<remote::Entry>(entry_of(**a));
  }

  Result<bool> is_folder(std::string_view path) override {
    auto a = s_->stat(path);
    if (!a) return base::fail(at(path, a.error()));
    return *a && (*a)->is_dir();
  }

  Result<remote::Kind> kind_of(std::string_view path) override {
    auto a = s_->lstat(path);
    if (!a) return base::fail(at(path, a.error()));
    return *a ? kind_of_attrs(**a) : remote::Kind::none;
  }

  // The folder's request path names it without the trailing "/".
  Result<std::vector<remote::Entry>> list(std::string_view folder) override {
    const std::string p = without_trailing_slashes(folder);
    remote::ListingTally tally(p);
    auto entries = s_->list(p, tally);
    if (!entries) return base::fail(listing_failure(tally, p, entries.error()));
    std::vector<remote::Entry> out;
    out.reserve(entries->size());
    for (const Attrs& a : *entries) out.push_back(entry_of(a));
    return out;
  }

  // Files, links and special files as the listing tells them (a link is never
  // descended), and the folders the walk descends into; a walked folder that is a link
  // fails, as does a name that could leave its folder, folders nested deeper than the
  // listing bound or a folder listed twice.
  Result<remote::Walk> walk(std::string_view folder) override {
    const std::string path(folder);
    remote::ListingTally tally(path);
    const remote::ListingBounds& bounds = tally.bounds();
    remote::Walk out;
    auto self = s_->lstat(without_trailing_slashes(path));
    if (!self) return base::fail(at(path, self.error()));
    if (*self && (*self)->is_link()) return base::fail(at(path, "a link, not a folder"));
    if (*self && (*self)->permissions) out.modes[""] = *(*self)->permissions & 07777U;
    std::vector<std::pair<std::string, std::size_t>> stack{{std::string(), 0}};
    std::set<std::string> listed;
    while (!stack.empty()) {
      const auto [rel, depth] = std::move(stack.back());
      stack.pop_back();
      const std::string request = below(path, rel);
      if (!listed.insert(rel).second) return base::fail(remote::listing_repeats(request));
      auto entries = s_->list(request, tally);
      if (!entries) return base::fail(listing_failure(tally, request, entries.error()));
      for (const Attrs& a : *entries) {
        if (a.name == "." || a.name == "..") continue;
        if (!safe_name(a.name)) return base::fail(a.name + ": unsafe name from server");
        std::string entry = rel.empty() ? a.name : rel + "/" + a.name;
        if (auto kept = tally.keep(entry.size() - a.name.size()); !kept) return base::fail(kept.error());
        const remote::Kind kind = kind_of_attrs(a);
        if (kind == remote::Kind::folder) {
          if (depth + 1 > bounds.depth) return base::fail(remote::listing_too_deep(path, bounds));
          out.modes[entry] = *a.permissions & 07777U;
          out.folders.push_back(entry);
          stack.emplace_back(std::move(entry), depth + 1);
        } else {
          out.files.push_back(remote::WalkEntry{std::move(entry), a.size.value_or(0), kind});
        }
      }
    }
    return out;
  }

  // One level: the folder's own files, subfolders not entered.
  Result<remote::FolderSize> folder_size(std::string_view folder) override {
    // Sizes are added as the entries come; none is kept.
    remote::ListingTally tally{std::string(folder)};
    remote::FolderSize size;
    auto listed = s_->each_entry(folder, tally, [&](Attrs&& a) -> base::Status {
      if (!a.is_dir()) {
        ++size.files;
        size.bytes += a.size.value_or(0);
      }
      return {};
    });
    if (!listed) return base::fail(listed.error());
    return size;
  }

  Result<std::string> read(std::string_view path, std::uint64_t offset, std::uint64_t n) override {
    auto reader = s_->open_read(path);
    if (!reader) return base::fail(at(path, reader.error()));
    if (auto moved = (*reader)->seek(offset); !moved) return base::fail(moved.error());
    std::string out;
    if (n == 0) return out;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
    (*reader)->limit(offset + std::min(n, room));
    out.resize(static_cast<std::size_t>(n));
    std::size_t filled = 0;
    while (filled < out.size()) {
      auto got = (*reader)->read(std::span<char>(out.data() + filled, out.size() - filled));
      if (!got) return base::fail(got.error());
      if (*got == 0) break;
      filled += *got;
    }
    out.resize(filled);
    return out;
  }

  // The file's permission bits travel with its copy (the reader keeps the attributes of
  // the file it opened); a server that does not say has none.
  Result<std::unique_ptr<remote::Source>> open_read(std::string_view path) override {
    const std::string p(path);
    auto r = s_->open_read(p);
    if (!r) return base::fail(at(p, r.error()));
    return std::unique_ptr<remote::Source>(new SftpReader(s_, p, std::move(*r)));
  }

  // `options.replaces`: the destination was seen to hold a file, which the new one
  // replaces; otherwise the name was seen free, and the file takes it only while it is.
  Result<std::unique_ptr<remote::Sink>> open_write(std::string_view path,
                                                   const remote::WriteOptions& options) override {
    const std::string p(path);
    const std::string temp = base::temp_sibling_name(p);
    auto w = s_->open_write(temp, options.mode);
    if (!w) return base::fail(at(p, w.error()));
    return std::unique_ptr<remote::Sink>(
        new SftpSink(s_, p, temp, std::move(*w), options.replaces, options.durable, options.entered));
  }

  // MKDIR for every level, whatever the replies; then the final path must be a folder,
  // else the last MKDIR's failure is the answer.
  base::Status make_folder(std::string_view folder) override {
    const std::string path(folder);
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
      auto made = s_->mkdir(current);
      last_error = made ? std::string() : made.error();
    }
    if (current.empty()) return {};
    auto a = s_->stat(current);
    if (a && *a && (*a)->is_dir()) return {};
    if (!last_error.empty()) return base::fail(at(current, last_error));
    if (!a) return base::fail(at(current, a.error()));
    return base::fail(current + ": not a folder");
  }

  // MKDIR with the bits; a name that is taken must be a folder, and never a link. A
  // missing parent is made first, as make_folder makes it.
  base::Status enter_folder(std::string_view folder, std::optional<unsigned> mode) override {
    const std::string path = without_trailing_slashes(folder);
    for (int attempt = 0;; ++attempt) {
      auto made = mode ? s_->mkdir(path, *mode) : s_->mkdir(path);
      if (made) return {};
      auto a = s_->lstat(path);
      if (!a) return base::fail(at(path, a.error()));
      if (*a && (*a)->is_dir()) return {};
      if (*a && (*a)->is_link()) return base::fail(remote::through_link(path));
      if (*a) return base::fail(at(path, "not a folder"));
      const std::string up = parent_path(path);
      if (attempt > 0 || up.empty()) return base::fail(at(path, made.error()));
      if (auto above = make_folder(up); !above) return above;
    }
  }

  // Looked at first: SETSTAT follows a link, which is never written through.
  base::Status set_folder_mode(std::string_view folder, unsigned mode) override {
    const std::string path = without_trailing_slashes(folder);
    auto a = s_->lstat(path);
    if (!a) return base::fail(at(path, a.error()));
    if (*a && (*a)->is_link()) return base::fail(remote::through_link(path));
    if (!*a || !(*a)->is_dir()) return base::fail(at(path, "not a folder"));
    if (auto set = s_->chmod(path, mode & 0777U); !set) return base::fail(at(path, set.error()));
    return {};
  }

  [[nodiscard]] bool holds_links() const override { return true; }

  Result<std::string> read_link(std::string_view path) override {
    auto text = s_->readlink(path);
    if (!text) return base::fail(at(path, text.error()));
    return text;
  }

  // A replacing link is made under a hidden name and renamed over the old name in one
  // step, which only the server's replacing rename does; a folder there stays.
  base::Status make_link(std::string_view link, std::string_view text, bool replace) override {
    const std::string path(link);
    if (!replace) {
      if (auto made = s_->symlink(text, path); !made) return base::fail(at(path, made.error()));
      return {};
    }
    auto there = s_->lstat(path);
    if (!there) return base::fail(at(path, there.error()));
    if (*there && (*there)->is_dir()) return base::fail(at(path, "a folder is in the way"));
    if (!s_->posix_rename_offered()) return base::fail(at(path, "the server cannot replace it in one step"));
    const std::string temp = base::temp_sibling_name(path);
    if (auto made = s_->symlink(text, temp); !made) return base::fail(at(path, made.error()));
    if (auto moved = s_->posix_rename(temp, path); !moved) {
      (void)s_->remove(temp);
      return base::fail(at(path, moved.error()));
    }
    return {};
  }

  base::Status remove(std::string_view path) override {
    if (auto r = s_->remove(path); !r) return base::fail(at(path, r.error()));
    return {};
  }

  // One folder at a time, depth first: listed, each entry removed, then the folder itself.
  // The protocol names everything by path and holds no folder open, so every request
  // that removes something is sent right after an LSTAT of the folder it is in and of
  // each folder above it up to the chosen one: one that is now a link, or another kind
  // of object than was entered, stops the delete ("<path>: moved while it was worked
  // on") before anything beyond the chosen tree can be reached.
  base::Status remove_tree(std::string_view folder) override {
    const std::string path = without_trailing_slashes(folder);
    auto self = s_->lstat(path);
    if (!self) return base::fail(at(path, self.error()));
    if (!*self) return base::fail(at(path, status_text(kNoSuchFile)));
    if (!(*self)->is_dir()) return base::fail(at(path, "a link, not a folder"));
    remote::ListingTally tally(path);
    std::vector<Level> chain{Level{path, **self}};
    return remove_level(chain, tally);
  }

  // The protocol does not tell a folder that still holds something from other refusals:
  // a folder that cannot go simply stays.
  base::Status remove_if_empty(std::string_view folder) override {
    (void)s_->rmdir(without_trailing_slashes(folder));
    return {};
  }

  [[nodiscard]] bool broken() const override { return s_->broken(); }
  [[nodiscard]] bool refuses_taken_names() const override { return true; }

 private:
  // A folder a delete entered, as it was when entered.
  struct Level {
    std::string path;
    Attrs seen;
  };

  // Every folder of `chain` is still a folder, and the same kind of object it was when
  // entered (owner, group and permission bits: the protocol names no inode).
  base::Status chain_holds(const std::vector<Level>& chain) {
    for (const Level& level : chain) {
      auto now = s_->lstat(level.path);
      if (!now) return base::fail(at(level.path, now.error()));
      if (!*now || !(*now)->is_dir() || (*now)->uid != level.seen.uid || (*now)->gid != level.seen.gid ||
          (*now)->permissions != level.seen.permissions)
        return base::fail(remote::moved_while_worked_on(level.path));
    }
    return {};
  }

  // The last folder of `chain` and everything in it.
  base::Status remove_level(std::vector<Level>& chain, remote::ListingTally& tally) {
    if (chain.size() > tally.bounds().depth + 1)
      return base::fail(remote::listing_too_deep(chain.front().path, tally.bounds()));
    const std::string here = chain.back().path;
    if (auto holds = chain_holds(chain); !holds) return holds;
    auto entries = s_->list(here, tally);
    if (!entries) return base::fail(listing_failure(tally, here, entries.error()));
    // The folder's own files first, then each folder in it, in descending name order.
    std::vector<Attrs> folders;
    for (Attrs& a : *entries) {
      if (!safe_name(a.name)) return base::fail(a.name + ": unsafe name from server");
      if (a.is_dir()) {
        folders.push_back(std::move(a));
        continue;
      }
      const std::string inside = below(here, a.name);
      if (auto holds = chain_holds(chain); !holds) return holds;
      if (auto r = s_->remove(inside); !r) return base::fail(at(inside, r.error()));
    }
    std::sort(folders.begin(), folders.end(), [](const Attrs& x, const Attrs& y) { return x.name > y.name; });
    for (const Attrs& a : folders) {
      // Taken as an LSTAT answers it, the form every later look compares with (a listing
      // may tell fewer attributes).
      const std::string inside = below(here, a.name);
      auto seen = s_->lstat(inside);
      if (!seen) return base::fail(at(inside, seen.error()));
      if (!*seen || !(*seen)->is_dir()) return base::fail(remote::moved_while_worked_on(inside));
      chain.push_back(Level{inside, std::move(**seen)});
      auto removed = remove_level(chain, tally);
      chain.pop_back();
      if (!removed) return removed;
    }
    // The folder itself last; what is not empty by now is refused by the server.
    if (chain.size() > 1) {
      if (auto holds = chain_holds({chain.begin(), chain.end() - 1}); !holds) return holds;
    }
    if (auto r = s_->rmdir(here); !r) return base::fail(at(here, r.error()));
    return {};
  }

  [[nodiscard]] std::string at(std::string_view path, const std::string& error) const {
    return failure_at(*s_, path, error);
  }
  // A listing's failure: the bound's own message, or the server's about `path`.
  [[nodiscard]] std::string listing_failure(const remote::ListingTally& tally, std::string_view path,
                                            const std::string& error) const {
    return tally.exceeded() ? error : at(path, error);
  }

  std::string root_;
  Shared s_;
};

}  // namespace

remote::Shared make_place(std::string root, Shared session) {
  return std::make_shared<SessionPlace>(std::move(root), std::move(session));
}

Shared session_of(const remote::Place& place) {
  const auto* p = dynamic_cast<const SessionPlace*>(&place);
  return p ? p->session() : nullptr;
}

}  // namespace sftp

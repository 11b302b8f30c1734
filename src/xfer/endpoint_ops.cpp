// The endpoint operations over the local disk and remote places. Requests are made one
// at a time; nothing is cached between calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/make_dirs.hpp"
#include "base/paths.hpp"
#include "base/temp_sibling.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"
#include "fs/pending_file.hpp"
#include "xfer/endpoint.hpp"

namespace xfer {
namespace {

// ENOTDIR counts as absent too: in "a.txt/b", where "a.txt" is a file, nothing can be at the path,
// so it is reported as no file rather than as an error.
bool absent_errno(int err) { return err == ENOENT || err == ENOTDIR; }

// ---- local disk ----

Result<std::optional<FileVersion>> local_file_version(const std::string& path) {
  struct stat s {};
  // stat follows links, so a link to a regular file reports the target's version, and a dangling
  // link gives ENOENT and counts as nothing there.
  if (::stat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return std::optional<FileVersion>();
    return base::fail(fs::error_at(path, errno));
  }
  // A folder, device, fifo or socket at the path is not an error; it is reported as having no file
  // version.
  if (!S_ISREG(s.st_mode)) return std::optional<FileVersion>();
  return std::optional<FileVersion>(local_version(s));
}

FileProbe local_stat_file(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return std::optional<std::uint64_t>();
    return base::fail(fs::error_at(path, errno));
  }
  // As with versions, only a regular file (reached through links) has a size; everything else
  // answers absent rather than failing.
  if (!S_ISREG(s.st_mode)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(s.st_size));
}

Result<bool> local_is_dir(const std::string& path) {
  struct stat s {};
  // stat follows links, so a link to a folder answers true; a dangling link is ENOENT and answers
  // false.
  if (::stat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return false;
    return base::fail(fs::error_at(path, errno));
  }
  return S_ISDIR(s.st_mode);
}

Kind local_kind(const struct stat& s) {
  // Only lstat results can carry S_ISLNK, so this also classifies the followed-link stats in walks
  // correctly; anything not a folder, link or regular file (device, fifo, socket) is special.
  if (S_ISDIR(s.st_mode)) return Kind::folder;
  if (S_ISLNK(s.st_mode)) return Kind::link;
  return S_ISREG(s.st_mode) ? Kind::file : Kind::special;
}

Result<Kind> local_kind_of(const std::string& path) {
  struct stat s {};
  // lstat does not follow a final link, so a link is reported as Kind::link; a missing path is
  // Kind::none, not a failure.
  if (::lstat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return Kind::none;
    return base::fail(fs::error_at(path, errno));
  }
  return local_kind(s);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Raw bytes all the way: a name with "\" or bytes that are not UTF-8 is found again by
// the copy under exactly the same name. A folder below the walked one is opened without
// following a link, so one that became a link since it was listed is not entered.
Result<Walk> local_walk(const std::string& root) {
  Walk out;
  // The empty relative path stands for the walked folder itself; popping from the back makes the
  // walk depth first, the folder found last being opened next.
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    // For example, root "/a/" or "/a" with rel "b/c" both give "/a/b/c", so no doubled "/"
    // appears.
    const std::string folder = rel.empty() ? root : root + (root.ends_with('/') ? "" : "/") + rel;
    // Only the walked folder itself may be reached through a link; every deeper level is opened
    // with O_NOFOLLOW, so a folder swapped for a link since listing fails to open instead of being
    // entered.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
    std::unique_ptr<DIR, DirCloser> dir(fd < 0 ? nullptr : ::fdopendir(fd));
    // When fdopendir fails the descriptor is still open and is closed by hand; errno is saved
    // first because close may change it. On success the DIR owns the descriptor and closedir
    // releases it.
    if (!dir) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return base::fail(fs::error_at(folder, err));
    }
    struct stat self {};
    // The walked folder's bits are kept under the key "", only when fstat succeeds; the 07777 mask
    // keeps setuid, setgid and sticky along with the access bits.
    if (rel.empty() && ::fstat(fd, &self) == 0) out.modes[""] = self.st_mode & 07777U;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat s {};
      // An entry that vanished between readdir and fstatat is skipped. AT_SYMLINK_NOFOLLOW makes a
      // link count as a link, so links are never descended.
      if (::fstatat(::dirfd(dir.get()), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string entry = rel.empty() ? std::string(n) : rel + "/" + std::string(n);
      const Kind kind = local_kind(s);
      if (kind == Kind::folder) {
        // A folder is recorded three ways: its bits, its place in the folder list, and a stack
        // entry so it is opened later.
        out.modes[entry] = s.st_mode & 07777U;
        out.folders.push_back(entry);
        stack.push_back(std::move(entry));
      } else {
        // Links and special files go into the file list with their lstat size, which for a link is
        // the length of its target text.
        out.files.push_back(WalkEntry{std::move(entry), static_cast<std::uint64_t>(s.st_size), kind});
      }
    }
  }
  return out;
}

Result<std::string> local_read_link(const std::string& path) {
  // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
  // cut short; the buffer doubles (256, 512, …) until the text fits with room to spare.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return base::fail(fs::error_at(path, errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// A replacing link is made under a hidden name and renamed over the old one.
base::Status local_make_link(const std::string& path, const std::string& text, bool replace) {
  if (!replace) {
    // Without replace, symlink itself refuses a taken name (EEXIST).
    if (::symlink(text.c_str(), path.c_str()) != 0) return base::fail(fs::error_at(path, errno));
    return {};
  }
  struct stat s {};
  // lstat is used so that a link to a folder is not taken for a folder and is replaced; only a
  // real folder at the path refuses.
  if (::lstat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode))
    return base::fail(base::lossy_utf8(path) + ": a folder is in the way");
  // The temporary is a sibling in the same folder, so the rename stays within one file system and
  // swaps the name in one step.
  const std::string temp = base::temp_sibling_name(path);
  if (::symlink(text.c_str(), temp.c_str()) != 0) return base::fail(fs::error_at(path, errno));
  // errno is saved before unlink, which could overwrite it; the temporary link is removed so a
  // failed replace leaves nothing behind.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return base::fail(fs::error_at(path, err));
  }
  return {};
}

// The parent is opened by its path (made when missing: the levels above are the
// user's); the folder itself is made in it and entered without following a link.
base::Status local_enter_folder(const std::string& path, std::optional<unsigned> bits) {
  const std::string parent = base::parent_of(path).value_or("");
  const std::string name = base::file_name_of(path).value_or("");
  // A path with no last component (such as "/") cannot be made with mkdirat, so it is made whole
  // with make_dirs.
  if (name.empty()) {
    if (const int err = base::make_dirs(path); err != 0) return base::fail(fs::error_at(path, err));
    return {};
  }
  // A path without a parent is made relative to the current folder, opened as ".".
  base::UniqueFd at(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Only a missing parent is made and reopened; any other open failure, or a second failure after
  // making it, is reported below with the latest errno.
  if (!at && errno == ENOENT && !parent.empty()) {
    if (const int err = base::make_dirs(parent); err != 0) return base::fail(fs::error_at(parent, err));
    at = base::UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!at) return base::fail(fs::error_at(parent, errno));
  // The mkdirat result is ignored: an existing folder is fine, and fs::enter_folder decides what
  // is there. S_IRWXU keeps the owner able to fill it, e.g. bits 0444 become 0744 before the
  // umask. With no bits, nothing is made here.
  if (bits) static_cast<void>(::mkdirat(at.get(), name.c_str(), (*bits & 0777U) | S_IRWXU));
  auto entered = fs::enter_folder(at.get(), name, path);
  if (!entered) return base::fail(std::move(entered).error());
  return {};
}

base::Status local_set_folder_mode(const std::string& path, unsigned mode) {
  // O_NOFOLLOW makes a link at the path fail the open, and fchmod on the descriptor changes
  // exactly the folder opened; the mask drops setuid, setgid and sticky.
  const base::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || ::fchmod(folder.get(), static_cast<mode_t>(mode & 0777U)) != 0)
    return base::fail(fs::error_at(path, errno));
  return {};
}

base::Status local_mkdir(const std::string& path) {
  if (const int err = base::make_dirs(path); err != 0) return base::fail(fs::error_at(path, err));
  return {};
}

base::Status local_delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(fs::error_at(path, errno));
  return {};
}

base::Status local_delete_dir(const std::string& path) {
  std::error_code ec;
  // Links inside the tree are removed as links, never followed.
  std::filesystem::remove_all(path, ec);
  if (ec) return base::fail(fs::error_at(path, ec.value()));
  return {};
}

base::Status local_remove_if_empty(const std::string& path) {
  // rmdir refuses a folder that still holds something with ENOTEMPTY or EEXIST (POSIX allows
  // either); ENOENT means it is already gone. Any other refusal, such as ENOTDIR or EACCES, is a
  // failure.
  if (::rmdir(path.c_str()) == 0) return {};
  const int err = errno;
  if (err == ENOTEMPTY || err == EEXIST || err == ENOENT) return {};
  return base::fail(fs::error_at(path, err));
}

// Calls `local` with a local path, or `remote` with the connection's place and the
// place's path.
template <class LocalFn, class RemoteFn>
auto on_place(const Endpoint& e, LocalFn local, RemoteFn remote) {
  // Both lambdas must return the same type, since std::visit needs one result type; they are
  // called with the local path or with the remote place and its path.
  return std::visit(Overloaded{[&](const LocalPlace& l) { return local(l.path); },
                               [&](const RemotePlace& r) { return remote(r.place(), r.path); }},
                    e.place);
}

}  // namespace

// A file put in the source's place (`mv -f`, even one given the same size and time) has
// another inode; one rewritten in place has another change time.
FileVersion local_version(const struct stat& s) {
  // Local files have no ETag; the identity holds device, inode and change time in seconds and
  // nanoseconds, so equal size and mtime alone do not make two versions equal.
  return FileVersion{
      .size = static_cast<std::uint64_t>(s.st_size),
      .etag = {},
      .modified = std::pair{static_cast<std::int64_t>(s.st_mtim.tv_sec), static_cast<std::uint32_t>(s.st_mtim.tv_nsec)},
      .identity = {static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino),
                   static_cast<std::uint64_t>(s.st_ctim.tv_sec), static_cast<std::uint64_t>(s.st_ctim.tv_nsec)}};
}

Result<std::optional<FileVersion>> file_version(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_file_version(p); },
      [](remote::Place& place, const std::string& p) { return place.read_version(p); });
}

FileProbe stat_file(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_stat_file(p); },
      [](remote::Place& place, const std::string& p) -> FileProbe {
        auto at = place.stat(p);
        if (!at) return base::fail(at.error());
        // Nothing there or a folder gives no size; a file whose size the place does not tell is
        // reported as 0 bytes.
        if (!*at || (*at)->folder) return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>((*at)->version.size.value_or(0));
      });
}

Result<bool> is_dir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_is_dir(p); },
      [](remote::Place& place, const std::string& p) { return place.is_folder(p); });
}

Result<Kind> kind_of(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_kind_of(p); },
      [](remote::Place& place, const std::string& p) { return place.kind_of(p); });
}

bool holds_links(const Endpoint& e) {
  // The local disk always keeps links; a remote place answers for itself.
  return on_place(
      e, [](const std::string&) { return true; },
      [](remote::Place& place, const std::string&) { return place.holds_links(); });
}

Result<std::string> read_link(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_read_link(p); },
      [](remote::Place& place, const std::string& p) { return place.read_link(p); });
}

base::Status make_link(const Endpoint& e, const std::string& text, bool replace) {
  return on_place(
      e, [&](const std::string& p) { return local_make_link(p, text, replace); },
      [&](remote::Place& place, const std::string& p) { return place.make_link(p, text, replace); });
}

// A remote folder gets the bits a local one would: the umask is taken here, as for files.
base::Status enter_folder(const Endpoint& e, std::optional<unsigned> bits) {
  return on_place(
      e, [&](const std::string& p) { return local_enter_folder(p, bits); },
      [&](remote::Place& place, const std::string& p) {
        std::optional<unsigned> mode;
        // The same arithmetic as a local folder: bits 0666 with umask 022 give (0666 | 0700) &
        // ~022 = 0744.
        if (bits) mode = ((*bits & 0777U) | S_IRWXU) & ~fs::current_umask();
        return place.enter_folder(p, mode);
      });
}

base::Status set_folder_mode(const Endpoint& e, unsigned mode) {
  return on_place(
      e, [&](const std::string& p) { return local_set_folder_mode(p, mode); },
      [&](remote::Place& place, const std::string& p) { return place.set_folder_mode(p, mode); });
}

Result<Walk> walk(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_walk(p); },
      [](remote::Place& place, const std::string& p) { return place.walk(p); });
}

base::Status mkdir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_mkdir(p); },
      [](remote::Place& place, const std::string& p) { return place.make_folder(p); });
}

base::Status delete_file(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_delete_file(p); },
      [](remote::Place& place, const std::string& p) { return place.remove(p); });
}

base::Status delete_dir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_delete_dir(p); },
      [](remote::Place& place, const std::string& p) { return place.remove_tree(p); });
}

base::Status remove_if_empty(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_remove_if_empty(p); },
      [](remote::Place& place, const std::string& p) { return place.remove_if_empty(p); });
}

}  // namespace xfer

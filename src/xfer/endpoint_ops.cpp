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
#include "fs/fs_ops.hpp"
#include "xfer/endpoint.hpp"

namespace xfer {
namespace {

bool absent_errno(int err) { return err == ENOENT || err == ENOTDIR; }

// ---- local disk ----

Result<std::optional<FileVersion>> local_file_version(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return std::optional<FileVersion>();
    return base::fail(fs::error_at(path, errno));
  }
  if (!S_ISREG(s.st_mode)) return std::optional<FileVersion>();
  return std::optional<FileVersion>(local_version(s));
}

FileProbe local_stat_file(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return std::optional<std::uint64_t>();
    return base::fail(fs::error_at(path, errno));
  }
  if (!S_ISREG(s.st_mode)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(s.st_size));
}

Result<bool> local_is_dir(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    if (absent_errno(errno)) return false;
    return base::fail(fs::error_at(path, errno));
  }
  return S_ISDIR(s.st_mode);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Raw bytes all the way: a name with "\" or bytes that are not UTF-8 is found again by
// the copy under exactly the same name.
Result<Walk> local_walk(const std::string& root) {
  Walk out;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string folder = rel.empty() ? root : root + (root.ends_with('/') ? "" : "/") + rel;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return base::fail(fs::error_at(folder, errno));
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat s {};
      if (::fstatat(::dirfd(dir.get()), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string entry = rel.empty() ? std::string(n) : rel + "/" + std::string(n);
      if (S_ISDIR(s.st_mode)) {
        out.folders.push_back(entry);
        stack.push_back(std::move(entry));
      } else {
        out.files.push_back(WalkEntry{std::move(entry), static_cast<std::uint64_t>(s.st_size)});
      }
    }
  }
  return out;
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
  if (::rmdir(path.c_str()) == 0) return {};
  const int err = errno;
  if (err == ENOTEMPTY || err == EEXIST || err == ENOENT) return {};
  return base::fail(fs::error_at(path, err));
}

// Calls `local` with a local path, or `remote` with the connection's place and the
// place's path.
template <class LocalFn, class RemoteFn>
auto on_place(const Endpoint& e, LocalFn local, RemoteFn remote) {
  return std::visit(Overloaded{[&](const LocalPlace& l) { return local(l.path); },
                               [&](const RemotePlace& r) { return remote(r.place(), r.path); }},
                    e.place);
}

}  // namespace

// A file put in the source's place (`mv -f`, even one given the same size and time) has
// another inode; one rewritten in place has another change time.
FileVersion local_version(const struct stat& s) {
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
      [](remote::Place& place, const std::string& p) -> Result<std::optional<FileVersion>> {
        auto at = place.stat(p);
        if (!at) return base::fail(at.error());
        if (!*at || (*at)->folder) return std::optional<FileVersion>();
        return std::optional<FileVersion>((*at)->version);
      });
}

FileProbe stat_file(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_stat_file(p); },
      [](remote::Place& place, const std::string& p) -> FileProbe {
        auto at = place.stat(p);
        if (!at) return base::fail(at.error());
        if (!*at || (*at)->folder) return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>((*at)->version.size.value_or(0));
      });
}

Result<bool> is_dir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_is_dir(p); },
      [](remote::Place& place, const std::string& p) { return place.is_folder(p); });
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

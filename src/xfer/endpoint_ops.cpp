// The endpoint operations over the local disk and object storage. Requests are made one
// at a time; nothing is cached between calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "base/make_dirs.hpp"
#include "storage/names.hpp"
#include "storage/not_found.hpp"
#include "xfer/endpoint.hpp"
#include "xfer/endpoint_sftp.hpp"
#include "fs/fs_ops.hpp"

namespace xfer {
namespace {

bool absent_errno(int err) { return err == ENOENT || err == ENOTDIR; }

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

// ---- object storage ----

FileProbe storage_stat_file(storage::Client& c, const std::string& path) {
  auto meta = c.stat(path);
  if (!meta) {
    if (storage::is_not_found(meta.error())) return std::optional<std::uint64_t>();
    return base::fail(meta.error());
  }
  if (meta->mode == storage::Mode::folder) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(meta->content_length.value_or(0));
}

Result<std::optional<FileVersion>> storage_file_version(storage::Client& c, const std::string& path) {
  auto meta = c.stat(path);
  if (!meta) {
    if (storage::is_not_found(meta.error())) return std::optional<FileVersion>();
    return base::fail(meta.error());
  }
  if (meta->mode == storage::Mode::folder) return std::optional<FileVersion>();
  return std::optional<FileVersion>(storage_version(*meta));
}

Result<bool> storage_is_dir(storage::Client& c, const std::string& path) {
  auto meta = c.stat(folder_form(path));
  if (!meta) {
    if (storage::is_not_found(meta.error())) return false;
    return base::fail(meta.error());
  }
  return meta->mode == storage::Mode::folder;
}

// Adds every folder between the walked one and a file's folder.
void add_parent_folders(std::string_view rel, std::set<std::string>& folders) {
  for (auto slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
    folders.insert(std::string(rel.substr(0, slash)));
}

Result<Walk> storage_walk(storage::Client& c, const std::string& path) {
  const std::string prefix = folder_form(path);
  auto listed = c.list(prefix, true);
  if (!listed) return base::fail(listed.error());
  Walk out;
  std::set<std::string> folders;
  for (const storage::Entry& e : *listed) {
    if (!e.path.starts_with(prefix) || e.path.size() <= prefix.size()) continue;
    std::string_view rel = std::string_view(e.path).substr(prefix.size());
    const bool folder = e.meta.mode == storage::Mode::folder || rel.ends_with('/');
    while (folder && rel.ends_with('/')) rel.remove_suffix(1);
    if (!safe_relative(rel)) return base::fail(unsafe(e.path));
    add_parent_folders(rel, folders);
    if (folder) {
      folders.insert(std::string(rel));
      continue;
    }
    out.files.push_back(WalkEntry{std::string(rel), e.meta.content_length.value_or(0)});
  }
  out.folders.assign(folders.begin(), folders.end());
  return out;
}

base::Status storage_remove_if_empty(storage::Client& c, const std::string& path) {
  const std::string folder = folder_form(path);
  if (folder.empty()) return {};  // the connection's root stays
  auto listed = c.list(folder, false);
  if (!listed) {
    if (storage::is_not_found(listed.error())) return {};
    return base::fail(listed.error());
  }
  if (!listed->empty()) return {};
  return c.remove(folder);
}

// Calls `local` with a local path, or `storage` / `sftp` with the connection's client and
// the path inside the connection.
template <class LocalFn, class StorageFn, class SftpFn>
auto on_place(const Endpoint& e, LocalFn local, StorageFn storage, SftpFn sftp) {
  return std::visit(Overloaded{[&](const LocalPlace& l) { return local(l.path); },
                               [&](const RemotePlace& r) {
                                 return std::visit(
                                     Overloaded{[&](const conn::StorageBackend& s) { return storage(*s.client, r.path); },
                                                [&](const conn::SftpBackend& s) { return sftp(*s.session, r.path); }},
                                     r.backend.access);
                               }},
                    e.place);
}

}  // namespace

FileVersion local_version(const struct stat& s) {
  return FileVersion{.size = static_cast<std::uint64_t>(s.st_size),
                     .etag = {},
                     .modified = std::pair{static_cast<std::int64_t>(s.st_mtim.tv_sec),
                                           static_cast<std::uint32_t>(s.st_mtim.tv_nsec)}};
}

FileVersion storage_version(const storage::Metadata& m) {
  // A weak tag turns strong once the file has rested a second: the same version.
  std::string_view tag = m.etag;
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  FileVersion v{.size = m.content_length, .etag = std::string(tag), .modified = {}};
  if (m.last_modified) v.modified = std::pair{m.last_modified->seconds, m.last_modified->nanoseconds};
  return v;
}

Result<std::optional<FileVersion>> file_version(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_file_version(p); },
      [](storage::Client& c, const std::string& p) { return storage_file_version(c, p); },
      [](sftp::Session& s, const std::string& p) { return sftp_place::file_version(s, p); });
}

FileProbe stat_file(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_stat_file(p); },
      [](storage::Client& c, const std::string& p) { return storage_stat_file(c, p);
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::stat_file(s, p); });
}

Result<bool> is_dir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_is_dir(p); },
      [](storage::Client& c, const std::string& p) { return storage_is_dir(c, p);
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::is_dir(s, p); });
}

Result<Walk> walk(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_walk(p); },
      [](storage::Client& c, const std::string& p) { return storage_walk(c, p);
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::walk(s, p); });
}

base::Status mkdir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_mkdir(p); },
      [](storage::Client& c, const std::string& p) { return c.make_folder(folder_form(p));
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::mkdir(s, p); });
}

base::Status delete_file(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_delete_file(p); },
      [](storage::Client& c, const std::string& p) { return c.remove(p);
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::delete_file(s, p); });
}

base::Status delete_dir(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_delete_dir(p); },
      [](storage::Client& c, const std::string& p) { return c.remove_all(folder_form(p));
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::delete_dir(s, p); });
}

base::Status remove_if_empty(const Endpoint& e) {
  return on_place(
      e, [](const std::string& p) { return local_remove_if_empty(p); },
      [](storage::Client& c, const std::string& p) { return storage_remove_if_empty(c, p);
      },
      [](sftp::Session& s, const std::string& p) { return sftp_place::remove_if_empty(s, p); });
}

}  // namespace xfer

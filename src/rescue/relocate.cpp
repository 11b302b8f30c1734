#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <random>

#include "base/counted.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/rename_no_replace.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "rescue/filing.hpp"

namespace rescue {

namespace {

std::string text(const std::string& path) { return base::lossy_utf8(path); }
std::string error_at(const std::string& path, int err) { return base::os_error_at(text(path), err); }

// "stem (n).ext": the extension is what follows the last dot, unless that dot starts the name.
std::string numbered(const std::string& name, int n) {
  const auto dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

bool taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Copied {
  std::string temporary;
  int err = 0;
  std::string message;  // set when the copy is wrong without an errno
};

// Copies the source into an exclusive temporary file in the folder, flushed to disk and
// checked for its size. On failure nothing is left behind.
Copied copy_to_temporary(int src_fd, std::uint64_t size, const std::string& folder, const std::string& name,
                         const RelocateHooks& hooks) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Copied out;
  base::UniqueFd dst;
  for (int tries = 0; tries < 16 && !dst; ++tries) {
    out.temporary =
        base::join_path(folder, "." + name + ".filing-" + std::to_string(::getpid()) + "-" + std::to_string(rng()));
    dst.reset(::open(out.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!dst && errno != EEXIST) break;
  }
  if (!dst) {
    out.err = errno;
    out.temporary.clear();
    return out;
  }
  const auto fail = [&](int err) {
    out.err = err;
    ::unlink(out.temporary.c_str());
    out.temporary.clear();
    return out;
  };
  off_t at = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::pread(src_fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(dst.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += w;
    }
    at += n;
  }
  if (::fsync(dst.get()) != 0) return fail(errno);
  if (::close(dst.release()) != 0) return fail(errno);
  if (hooks.after_copy) hooks.after_copy(out.temporary);
  struct stat st {};
  if (::stat(out.temporary.c_str(), &st) != 0) return fail(errno);
  if (static_cast<std::uint64_t>(st.st_size) != size) {
    out.message = "the copy holds " + base::counted(static_cast<std::uint64_t>(st.st_size), "byte", "bytes") +
                  ", the download " + std::to_string(size);
    return fail(EIO);
  }
  return out;
}

// Forces the folder's entries to the disk.
bool flush_folder(const std::string& folder) {
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

}  // namespace

Result<std::string> relocate(const std::string& source, const std::string& dest_dir, const RelocateHooks& hooks,
                             const std::optional<FileIdentity>& expected, base::StaleSweep* sweep) {
  const auto name = base::file_name_of(source);
  if (!name || name->empty() || *name == ".") return base::fail("odd download path: " + text(source));

  std::error_code ec;
  std::filesystem::create_directories(dest_dir, ec);
  if (ec) return base::fail(error_at(dest_dir, ec.value()));

  // The source is reached through its folder once; every later look, the rename and the
  // removal after a copy act on that folder's entry, never on the path again.
  const std::string parent = source.substr(0, source.size() - name->size());
  base::UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail(error_at(source, errno));
  base::UniqueFd src(::openat(dir.get(), name->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!src) {
    if (errno == ELOOP) return base::fail(text(source) + ": not a regular file");
    return base::fail(error_at(source, errno));
  }
  if (::fstat(src.get(), &st) != 0) return base::fail(error_at(source, errno));
  if (!S_ISREG(st.st_mode)) return base::fail(text(source) + ": not a regular file");
  const FileIdentity opened{st.st_dev, st.st_ino};
  const auto changed = [&] { return base::fail(text(source) + ": changed since it was verified"); };
  if (expected && *expected != opened) return changed();
  const auto still_there = [&] {
    struct stat now {};
    return ::fstatat(dir.get(), name->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           FileIdentity{now.st_dev, now.st_ino} == opened;
  };
  // The source after its copy: the same file, not written or changed since it was opened.
  const auto still_as_copied = [&] {
    struct stat now {};
    return ::fstatat(dir.get(), name->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino && now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == st.st_mtim.tv_nsec && now.st_ctim.tv_sec == st.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
  };

  // Each candidate is checked and then claimed with a rename that refuses to replace; a
  // file that appears in between only moves the search on to the next number.
  Copied copy;
  for (int n = 1; n <= 999; ++n) {
    const std::string target = base::join_path(dest_dir, n == 1 ? *name : numbered(*name, n));
    if (taken(target)) continue;
    if (hooks.before_rename) hooks.before_rename(target);
    if (copy.temporary.empty()) {
      if (!still_there()) return changed();
      const int err = base::rename_no_replace_at(dir.get(), *name, target);
      if (err == 0) return text(target);
      if (err == EEXIST) continue;
      if (err != EXDEV) return base::fail(error_at(target, err));
      // Across volumes: copy beside the target first, so no partial file is ever visible.
      // What a killed filing of the same name left there goes first.
      if (const base::UniqueFd into(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); into) {
        base::StaleSweep own(base::StaleSweep::Kind::filings);
        (sweep != nullptr ? *sweep : own).sweep(into.get(), *name, static_cast<std::int64_t>(std::time(nullptr)));
      }
      copy = copy_to_temporary(src.get(), static_cast<std::uint64_t>(st.st_size), dest_dir, *name, hooks);
      if (copy.temporary.empty()) {
        return base::fail(copy.message.empty() ? error_at(target, copy.err) : text(target) + ": " + copy.message);
      }
    }
    const int err = base::rename_no_replace(copy.temporary, target);
    if (err == 0) {
      // The copy's contents are on the disk already; its name goes there too before the
      // source is removed, or the source stays. A source that stays leaves two copies,
      // still a success; only the file copied is ever removed, unchanged since.
      if (flush_folder(dest_dir) && still_as_copied()) ::unlinkat(dir.get(), name->c_str(), 0);
      return text(target);
    }
    if (err == EEXIST) continue;
    ::unlink(copy.temporary.c_str());
    return base::fail(error_at(target, err));
  }
  if (!copy.temporary.empty()) ::unlink(copy.temporary.c_str());
  return base::fail(text(base::join_path(dest_dir, *name)) + ": no free name left (tried up to " +
                    numbered(*name, 999) + ")");
}

}  // namespace rescue

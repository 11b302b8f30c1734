#include "archive/temp_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>
#include <vector>

#include "archive/siphash.hpp"
#include "archive/split_virtual.hpp"
#include "archive/zip_archive.hpp"
#include "archive/zip_errors.hpp"
#include "base/make_dirs.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace archive {
namespace {

constexpr const char* kViewFolder = "orvane-view";

// Why a private folder could not be used: another user's item holds the name, or any
// other cause (a link of our own, not a folder, a system error).
enum class Refusal { foreign, other };

struct FolderRefusal {
  Refusal why;
  std::string message;
};

// Makes (when missing) and opens the folder `name` inside `parent`, refusing a symbolic
// link, anything that is not a folder, and a folder of another user. Tightens its mode
// to 0700 so no one else can read the copies.
std::expected<base::UniqueFd, FolderRefusal> private_folder(int parent, const std::string& name,
                                                            const std::string& shown) {
  const auto other = [](std::string m) { return std::unexpected(FolderRefusal{Refusal::other, std::move(m)}); };
  const auto foreign = [&] {
    return std::unexpected(FolderRefusal{Refusal::foreign, shown + ": the temporary folder belongs to another user"});
  };
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return other(base::os_error_text(errno));
  base::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Whatever another user put there (a folder we may not open, a link) is theirs.
      if (st.st_uid != ::geteuid()) return foreign();
      if (S_ISLNK(st.st_mode)) return other(shown + ": refusing a symbolic link as the temporary folder");
    }
    return other(base::os_error_at(shown, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return other(base::os_error_text(errno));
  if (st.st_uid != ::geteuid()) return foreign();
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return other(base::os_error_text(errno));
  return fd;
}

// The folder that holds every copy: "orvane-view" when it is ours; when another user
// made that name first, "orvane-view-<uid>", under the same checks. Answers the folder
// and its path.
Result<std::pair<base::UniqueFd, std::string>> view_folder(int tmp_fd, const std::string& tmp) {
  std::string path = base::join_path(tmp, kViewFolder);
  auto view = private_folder(tmp_fd, kViewFolder, path);
  if (view) return std::pair{std::move(*view), std::move(path)};
  if (view.error().why != Refusal::foreign) return base::fail(std::move(view.error().message));
  const std::string own = std::string(kViewFolder) + "-" + std::to_string(::geteuid());
  path = base::join_path(tmp, own);
  view = private_folder(tmp_fd, own, path);
  if (!view) return base::fail(std::move(view.error().message));
  return std::pair{std::move(*view), std::move(path)};
}

std::string partial_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return "." + name + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A new file beside `name` under a partial name of its own: the descriptor and its name.
Result<std::pair<base::UniqueFd, std::string>> new_partial(int folder, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = partial_name(name);
    base::UniqueFd out(::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out) return std::pair{std::move(out), std::move(tmp)};
    if (errno != EEXIST) return base::fail(base::os_error_text(errno));
  }
  return base::fail(base::os_error_text(EEXIST));
}

// Which archive a copy was made from: its device, inode, size, contents time and change
// time, as text. A rewritten or replaced archive answers another one.
std::string identity_of(const struct stat& st) {
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
}

// The hidden record beside a copy of the archive it came from.
std::string identity_name(const std::string& name) { return "." + name + ".source"; }

// The record beside the copy `name`, empty when there is none (or it is not a regular file).
std::string recorded_identity(int folder, const std::string& name) {
  const base::UniqueFd fd(::openat(folder, identity_name(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  char buf[256];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Writes the record beside the copy `name` as a whole, by a rename. Failures are not
// reported: without a record the next call extracts again.
void record_identity(int folder, const std::string& name, const std::string& identity) {
  auto out = new_partial(folder, identity_name(name));
  if (!out) return;
  const bool written =
      ::write(out->first.get(), identity.data(), identity.size()) == static_cast<ssize_t>(identity.size());
  if (::close(out->first.release()) != 0 || !written ||
      ::renameat(folder, out->second.c_str(), folder, identity_name(name).c_str()) != 0) {
    ::unlinkat(folder, out->second.c_str(), 0);
  }
}

// Streams the entry into a new file beside the copy's name and renames it into place
// once the whole entry has been read and its CRC matched.
Result<void> write_copy(EntryReader& reader, int folder, const std::string& name) {
  auto partial = new_partial(folder, name);
  if (!partial) return base::fail(partial.error());
  base::UniqueFd out = std::move(partial->first);
  const std::string tmp = std::move(partial->second);
  auto fail_and_clean = [&](std::string message) {
    ::unlinkat(folder, tmp.c_str(), 0);
    return base::fail(std::move(message));
  };
  std::vector<std::uint8_t> buf(1024 * 1024);
  for (;;) {
    const auto n = reader.read(buf);
    if (!n) return fail_and_clean(n.error());
    if (*n == 0) break;
    for (std::size_t done = 0; done < *n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail_and_clean(base::os_error_text(errno));
      done += static_cast<std::size_t>(w);
    }
  }
  if (::close(out.release()) != 0) return fail_and_clean(base::os_error_text(errno));
  if (::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) return fail_and_clean(base::os_error_text(errno));
  return {};
}

}  // namespace

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

std::string path_hash_hex(const std::string& path) {
  std::string input = path;
  input += '\xFF';
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, input)));
  return hex;
}

std::string temp_copy_folder(const std::string& tmp, const std::string& path) {
  return base::join_path(base::join_path(tmp, kViewFolder), path_hash_hex(path));
}

Result<std::string> temp_extract(const std::string& path) {
  const auto v = split_virtual(path);
  if (!v) return path;
  if (v->inner.empty()) return base::fail("Not a file inside an archive");
  if (path.find('\0') != std::string::npos) return base::fail(base::os_error_text(EINVAL));
  const auto slash = v->inner.rfind('/');
  const std::string name = slash == std::string::npos ? v->inner : v->inner.substr(slash + 1);
  if (name == "." || name == "..") return base::fail(v->inner + ": " + std::string(kNotFoundInArchive));

  const std::string tmp = temp_dir();
  const std::string hash = path_hash_hex(path);
  if (const int err = base::make_dirs(tmp, 0700); err != 0) return base::fail(base::os_error_text(err));
  base::UniqueFd tmp_fd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tmp_fd) return base::fail(base::os_error_text(errno));
  auto view = view_folder(tmp_fd.get(), tmp);
  if (!view) return base::fail(view.error());
  const std::string folder_path = base::join_path(view->second, hash);
  const std::string target = base::join_path(folder_path, name);
  auto folder = private_folder(view->first.get(), hash, folder_path);
  if (!folder) return base::fail(std::move(folder.error().message));

  // A copy is answered again while the archive is the one it came from; once the archive
  // was rewritten or replaced, the entry is extracted anew over it. With the archive gone
  // the last copy is all there is, and it is answered.
  struct stat archive_st {};
  const bool archive_there = ::stat(v->archive.c_str(), &archive_st) == 0;
  const std::string identity = archive_there ? identity_of(archive_st) : std::string();
  struct stat st {};
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return base::fail(target + ": not a regular file");
    if (!archive_there || recorded_identity(folder->get(), name) == identity) return base::lossy_utf8(target);
  }

  auto zip = ZipArchive::open(v->archive);
  if (!zip) return base::fail(zip.error());
  const auto index = zip->find(v->inner);
  if (!index) return base::fail(v->inner + ": " + std::string(kNotFoundInArchive));
  auto reader = zip->open_entry(*index);
  if (!reader) return base::fail(v->inner + ": " + reader.error());
  if (auto ok = write_copy(*reader, folder->get(), name); !ok) return base::fail(ok.error());
  // Recorded as the archive was before it was opened: an archive changed meanwhile
  // answers another identity next time, and its entry is extracted again.
  if (archive_there) record_identity(folder->get(), name, identity);
  return base::lossy_utf8(target);
}

}  // namespace archive

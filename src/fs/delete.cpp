#include "fs/delete.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "base/os_error.hpp"
#include "base/path_kinds.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/held_folder.hpp"

namespace fs {
namespace {

// Linux keeps no "contents live elsewhere" flag in the file status, so no item is a
// cloud placeholder here.
constexpr bool kPlaceholder = false;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::string child_path(const std::string& folder, const char* name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

void delete_at(HeldFolder& at, const char* name, const std::string& path, DeleteReport& report);

void unlink_item(int at, const char* name, const std::string& path, DeleteReport& report) {
  if (::unlinkat(at, name, 0) == 0) {
    report.removed += 1;
  } else if (errno != ENOENT) {
    report.fail(path, base::os_error_text(errno), kPlaceholder);
  }
}

// A listing of the open folder `fd` through a descriptor of its own, so `fd` stays
// open afterwards. Null with errno set when that fails.
Dir open_listing(int fd) {
  const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return nullptr;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    const int err = errno;
    ::close(copy);
    errno = err;
  }
  return Dir(d);
}

std::vector<std::string> entry_names(DIR* d) {
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  return names;
}

enum class Pass { removed, gone, failed };

// One attempt at a folder: its entries, then the folder itself. On `failed`, `err` holds
// the removal's errno. The folder holding it is let go of while its entries go and taken
// back for its removal, so a deep chain holds no descriptor per level.
Pass delete_folder_once(HeldFolder& at, const char* name, const std::string& path, DeleteReport& report, int& err) {
  base::UniqueFd fd(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Dir dir = fd ? open_listing(fd.get()) : nullptr;
  if (!dir) {
    const int listing = errno;
    if (listing == ELOOP || listing == ENOTDIR) {
      // No longer a folder: something was put in its place since it was looked at.
      unlink_item(at.get(), name, path, report);
      return Pass::gone;
    }
    if (::unlinkat(at.get(), name, AT_REMOVEDIR) == 0) {
      report.removed += 1;
    } else if (errno != ENOENT) {
      report.fail(path, base::os_error_text(listing), kPlaceholder);
    }
    return Pass::gone;
  }
  const std::vector<std::string> children = entry_names(dir.get());
  dir.reset();
  auto self = HeldFolder::own(std::move(fd), path);
  if (!self) {
    report.fail(path, base::os_error_text(errno), kPlaceholder);
    return Pass::gone;
  }
  at.let_go();
  for (const std::string& child : children) delete_at(*self, child.c_str(), child_path(path, child.c_str()), report);
  if (!at.take_back(self->get())) {
    report.fail(path, "the folder holding it moved during the delete", kPlaceholder);
    return Pass::gone;
  }
  if (::unlinkat(at.get(), name, AT_REMOVEDIR) == 0) return Pass::removed;
  err = errno;
  return err == ENOENT ? Pass::gone : Pass::failed;
}

void delete_folder(HeldFolder& at, const char* name, const std::string& path, DeleteReport& report) {
  const std::uint64_t before = report.failed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int err = 0;
    switch (delete_folder_once(at, name, path, report, err)) {
      case Pass::removed:
        report.removed += 1;
        return;
      case Pass::gone:
        return;
      case Pass::failed:
        // A folder whose contents failed fails because of them: only they are listed.
        if (report.failed > before) return;
        // Something may have appeared inside meanwhile: one more pass.
        if (attempt == 1) report.fail(path, base::os_error_text(err), kPlaceholder);
        break;
    }
  }
}

void delete_at(HeldFolder& at, const char* name, const std::string& path, DeleteReport& report) {
  struct stat st {};
  if (::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) report.fail(path, base::os_error_text(errno), kPlaceholder);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    delete_folder(at, name, path, report);
  } else {
    unlink_item(at.get(), name, path, report);
  }
}

// "/a/b/" names "/a/b": a trailing separator would make the status calls follow a link.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void DeleteReport::fail(const std::string& path, std::string reason, bool placeholder) {
  failed += 1;
  if (placeholder) placeholders += 1;
  if (failures.size() < kListed) failures.push_back({base::lossy_utf8(path), std::move(reason), placeholder});
}

void write_json(base::JsonWriter& w, const DeleteFailure& f) {
  w.begin_object();
  w.field("path", f.path);
  w.field("reason", f.reason);
  w.field("placeholder", f.placeholder);
  w.end_object();
}

void write_json(base::JsonWriter& w, const DeleteReport& r) {
  w.begin_object();
  w.field("removed", r.removed);
  w.field("failed", r.failed);
  w.field("placeholders", r.placeholders);
  w.field("failures", r.failures);
  w.end_object();
}

void delete_tree(const std::string& path, DeleteReport& report) {
  const std::string p = without_trailing_slashes(path);
  HeldFolder here = HeldFolder::borrowed(AT_FDCWD);
  delete_at(here, p.c_str(), p, report);
}

DeleteReport delete_paths(const std::vector<std::string>& paths) {
  DeleteReport report;
  for (const std::string& p : paths) delete_tree(p, report);
  return report;
}

Result<DeleteReport> delete_permanent(std::vector<std::string> paths) {
  if (auto local = base::refuse_non_local(paths); !local) return base::fail(std::move(local).error());
  if (auto chosen = base::refuse_folder_delete(paths); !chosen) return base::fail(std::move(chosen).error());
  try {
    return base::Runtime::global().run_blocking([paths = std::move(paths)] { return delete_paths(paths); });
  } catch (const std::exception& e) {
    return base::fail(std::string("The delete did not finish: ") + e.what());
  }
}

}  // namespace fs

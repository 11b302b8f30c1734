#include "base/make_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/paths.hpp"

namespace base {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_one(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  const int err = errno;
  if (err == EEXIST && is_folder(path)) return 0;
  return err;
}

int failed(int err, const std::string& path, std::string* failed_at) {
  if (err != 0 && failed_at != nullptr) *failed_at = path;
  return err;
}

}  // namespace

int make_dirs(const std::string& path, mode_t mode, std::string* failed_at) {
  if (path.empty()) return failed(ENOENT, path, failed_at);
  // The common case first: only the last level is missing. Ancestors are made only
  // when the system says one is missing, from the nearest upwards.
  const int err = make_one(path, mode);
  if (err != ENOENT) return failed(err, path, failed_at);
  const auto parent = parent_of(path);
  if (!parent || parent->empty() || *parent == path) return failed(err, path, failed_at);
  if (const int up = make_dirs(*parent, mode, failed_at); up != 0) return up;
  return failed(make_one(path, mode), path, failed_at);
}

}  // namespace base

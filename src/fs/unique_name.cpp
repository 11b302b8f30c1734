#include <sys/stat.h>

#include "base/paths.hpp"
#include "fs/copy_engine.hpp"

namespace fs {
namespace {

// Taken when anything answers to the name, a dangling link included; any other failure
// to read the status counts as free.
bool name_taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string unique_name(const std::string& path) {
  const std::string folder = base::parent_of(path).value_or(path);
  const std::string name = base::file_name_of(path).value_or("");
  // A leading dot starts a hidden name, not an extension.
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base::join_path(folder, stem + " (" + std::to_string(n) + ")" + ext);
    if (!name_taken(candidate)) return candidate;
  }
}

}  // namespace fs

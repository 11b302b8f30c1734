#include "rescue/download_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "base/paths.hpp"
#include "rescue/store.hpp"

namespace rescue {
namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads" (only $HOME is expanded,
// as the file's writer produces it); empty when the line does not have that form.
std::string parse_download_line(const std::string& line, const std::string& home) {
  static constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::string_view v(line);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  if (!v.starts_with(kKey)) return {};
  v.remove_prefix(kKey.size());
  if (v.size() < 2 || v.front() != '"') return {};
  const auto close = v.find('"', 1);
  if (close == std::string_view::npos) return {};
  std::string_view value = v.substr(1, close - 1);
  std::string out;
  if (value.starts_with("$HOME")) {
    out = home;
    value.remove_prefix(5);
  } else if (!value.starts_with("/")) {
    return {};
  }
  out.append(value);
  return out;
}

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::string download_dir() {
  const std::string home = home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config = xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : base::join_path(home, ".config");
  std::ifstream in(base::join_path(config, "user-dirs.dirs"));
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    if (auto dir = parse_download_line(line, home); !dir.empty()) found = std::move(dir);
  }
  if (!found.empty()) return found;
  return base::join_path(home, "Downloads");
}

bool download_path_allowed(const std::string& path, const std::string& download_folder) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const std::string real_file = real_path(path);
  const std::string real_folder = real_path(download_folder);
  if (real_file.empty() || real_folder.empty()) return false;
  return real_file != real_folder && lies_inside(real_file, real_folder);
}

}  // namespace rescue

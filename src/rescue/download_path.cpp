#include "rescue/download_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "rescue/listener_file.hpp"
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

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What follows `folder` in `path`, by whole components; nullopt when `path` is not below it.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (!path.starts_with(folder)) return std::nullopt;
  std::string_view rest = path.substr(folder.size());
  if (folder != "/" && (rest.empty() || rest.front() != '/')) return std::nullopt;
  return rest;
}

// The components of a relative path; "." and empty ones are dropped. Fails on "..": a
// reported path is taken as written, never resolved upwards.
std::optional<std::vector<std::string>> components(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// -1 with errno ENOSYS where the kernel (or a filter in front of it) has no openat2.
int open_beneath(int dir, const std::string& relative) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFileFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename raced the lookup. A peer renaming without pause only gets refused.
  for (int tries = 0; tries < 16; ++tries) {
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EPERM) errno = ENOSYS;  // a sandbox that forbids the call
    return -1;
  }
  errno = EAGAIN;
  return -1;
}

// One component at a time: every folder on the way opened O_NOFOLLOW | O_DIRECTORY from
// the one before, the file O_NOFOLLOW from the last.
int open_walking(int dir, const std::vector<std::string>& parts) {
  base::UniqueFd at;
  int current = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    base::UniqueFd next(::openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    at = std::move(next);
    current = at.get();
  }
  return ::openat(current, parts.back().c_str(), kFileFlags);
}

}  // namespace

AcceptedFolder accepted_download_folder(const std::string& config_dir) {
  AcceptedFolder out;
  out.chosen = load_download_folder(config_dir);
  if (!out.chosen.empty() && is_folder(out.chosen)) {
    out.folder = out.chosen;
  } else {
    out.fell_back = !out.chosen.empty();
    out.folder = download_dir();
  }
  return out;
}

void write_json(base::JsonWriter& w, const AcceptedFolder& f) {
  w.begin_object();
  w.field("folder", f.folder);
  w.field("chosen", f.chosen);
  w.field("fell_back", f.fell_back);
  w.end_object();
}

Result<AcceptedFolder> choose_download_folder(const std::string& config_dir, const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return base::fail(folder + ": not an absolute path");
  if (!is_folder(folder)) return base::fail(folder + ": not a folder");
  if (auto saved = save_download_folder(config_dir, folder); !saved) return base::fail(saved.error());
  return accepted_download_folder(config_dir);
}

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

Result<OpenedDownload> open_download(const std::string& path, const std::string& folder, Walk walk) {
  const auto refused = [] { return base::fail(kDownloadPathRefused); };
  if (path.empty() || path.front() != '/' || folder.empty() || folder.front() != '/') return refused();
  const std::string real_folder = real_path(folder);
  if (real_folder.empty()) return refused();
  auto rest = below(path, folder);
  if (!rest) rest = below(path, real_folder);
  if (!rest) return refused();
  const auto parts = components(*rest);
  if (!parts) return refused();

  // The folder itself is the user's choice and may be reached through a link; nothing
  // below it may.
  base::UniqueFd dir(::open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return refused();
  base::UniqueFd fd;
  if (walk == Walk::best) {
    std::string relative;
    for (const auto& p : *parts) relative += (relative.empty() ? "" : "/") + p;
    fd.reset(open_beneath(dir.get(), relative));
    if (!fd && errno == ENOSYS) walk = Walk::by_component;
  }
  if (walk == Walk::by_component) fd.reset(open_walking(dir.get(), *parts));
  if (!fd) return refused();

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return refused();
  return OpenedDownload{std::move(fd), FileIdentity{st.st_dev, st.st_ino}};
}

bool download_path_allowed(const std::string& path, const std::string& download_folder) {
  return open_download(path, download_folder).has_value();
}

}  // namespace rescue

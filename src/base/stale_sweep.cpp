#include "base/stale_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/temp_sibling.hpp"

namespace base {
namespace {

constexpr std::string_view kFilingMark = ".filing-";

bool might_be(StaleSweep::Kind kind, std::string_view entry) {
  if (!entry.starts_with('.')) return false;
  if (kind == StaleSweep::Kind::filings) return entry.find(kFilingMark) != std::string_view::npos;
  return entry.find(".ovk-part-") != std::string_view::npos || entry.ends_with(".part");
}

// A regular file, not a link, folder or special file, that rests since before `bound`.
bool rests_as_file(int dir, const char* name, std::int64_t bound) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec < bound;
}

// The entries of the open folder `dir` that may be temporaries of `kind` and rest since
// before `bound`; only regular files are among them.
std::vector<std::string> stale_in(int dir, StaleSweep::Kind kind, std::int64_t bound) {
  std::vector<std::string> out;
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, Closer> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string_view name = e->d_name;
    if (!might_be(kind, name)) continue;
    if (rests_as_file(dir, e->d_name, bound)) out.emplace_back(name);
  }
  return out;
}

}  // namespace

bool is_filing_temp_for(std::string_view entry, std::string_view name) {
  if (name.empty() || !entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kFilingMark)) return false;
  entry.remove_prefix(kFilingMark.size());
  // "<pid>-<number>"
  const auto dash = entry.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == entry.size()) return false;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(entry.substr(0, dash)) && digits(entry.substr(dash + 1));
}

void StaleSweep::sweep(int dir, std::string_view name, std::int64_t now) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return;
  const std::pair key{st.st_dev, st.st_ino};
  auto known = stale_.find(key);
  const std::int64_t bound = now - kStaleLocalSeconds;
  if (known == stale_.end()) known = stale_.emplace(key, stale_in(dir, kind_, bound)).first;
  std::vector<std::string>& stale = known->second;
  for (auto it = stale.begin(); it != stale.end();) {
    const bool ours = kind_ == Kind::filings ? is_filing_temp_for(*it, name) : is_temp_name_for(*it, name);
    if (!ours) {
      ++it;
      continue;
    }
    // Looked at again right before: a name another process reused since the listing (as
    // a link, a folder, a file being written) stays.
    if (rests_as_file(dir, it->c_str(), bound)) ::unlinkat(dir, it->c_str(), 0);
    it = stale.erase(it);
  }
}

}  // namespace base

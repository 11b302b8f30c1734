#pragma once
// The hidden temporaries a killed copy leaves beside the name it was writing in a local
// folder (where the file system has no unnamed files, or between the two steps of a
// replacement): before a name is written there again, those of that same name that
// rest since more than a day are removed. Only regular files with names of the
// program's own forms are ever touched, never a link, a folder or a special file: ".<name>.ovk-part-<hex>"
// (base/temp_sibling.hpp) for copies, ".<name>.filing-<digits>-<digits>" for the rescue's filing.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// How long a temporary rests before it counts as left behind: no copy runs that long
// without writing to its temporary.
inline constexpr std::int64_t kStaleLocalSeconds = 24 * 60 * 60;

// True when `entry` is a temporary the rescue's filing writes for `name`.
[[nodiscard]] bool is_filing_temp_for(std::string_view entry, std::string_view name);

class StaleSweep {
 public:
  enum class Kind { copies, filings };
  explicit StaleSweep(Kind kind) : kind_(kind) {}

  // Removes the stale temporaries of `name` from the open folder `dir`. Each folder is
  // listed once per sweep object, on its first call; `now` is seconds since 1970. A
  // listing or a removal that fails leaves things as they are.
  void sweep(int dir, std::string_view name, std::int64_t now);

 private:
  Kind kind_;
  // Per folder (device, inode): its hidden entries of the kind that rest since before
  // the bound, until the name each belongs to is written.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> stale_;
};

}  // namespace base

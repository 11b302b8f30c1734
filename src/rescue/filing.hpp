#pragma once
// Filing of verified downloads: each one is moved into the folder chosen for it, one at a
// time, by a single background task.
// Defined in relocate.cpp (relocate) and filing.cpp (the rest, and the filing part of
// Store).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/stale_sweep.hpp"
#include "rescue/store.hpp"

namespace rescue {

// Seams for the tests: called just before the final no-replace rename of a target, and
// after a cross-volume copy has been written to its temporary file.
struct RelocateHooks {
  std::function<void(const std::string& target)> before_rename;
  std::function<void(const std::string& temporary)> after_copy;
};

// Moves the download into `dest_dir` under its own name, or the first free "name (n).ext"
// for n from 2 to 999; never replaces an existing file. Answers the new path. With
// `expected`, only that file is moved: the source must be it when opened and still be it
// just before the rename ("<source>: changed since it was verified"). Before a copy
// across volumes writes its temporary, the temporaries a killed filing left there for the
// same name more than a day ago go (base/stale_sweep.hpp); `sweep` keeps each folder's
// listing for the filings after (none: the folder is listed for this one alone).
[[nodiscard]] Result<std::string> relocate(const std::string& source, const std::string& dest_dir,
                                           const RelocateHooks& hooks = {},
                                           const std::optional<FileIdentity>& expected = std::nullopt,
                                           base::StaleSweep* sweep = nullptr);

// The filing task's body: ends at once when another one runs; otherwise files every
// waiting download, clears the flag, and looks once more for one that arrived meanwhile.
void file_pending(const std::shared_ptr<Store>& store);

// Runs file_pending as a detached task of the run time.
void spawn_filing(std::shared_ptr<Store> store);

// The start-up task: verifies the failed downloads again on the blocking pool, then files.
void spawn_start_up(std::shared_ptr<Store> store);

}  // namespace rescue

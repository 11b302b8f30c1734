#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "archive/split_virtual.hpp"
#include "archive/zip_entries.hpp"
#include "archive/zip_errors.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "xfer/extract_tree.hpp"
#include "xfer/landing.hpp"
#include "xfer/plan_transfer.hpp"
#include "xfer/remote_paths.hpp"

namespace xfer {
namespace {

struct SizeTime {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
};

std::uint64_t mtime_ms_of(const struct stat& s) {
  if (s.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(s.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(s.st_mtim.tv_nsec) / 1000000;
}

// Size and modification time following links; zeros when the path cannot be read.
SizeTime stat_pair(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return {};
  return {static_cast<std::uint64_t>(s.st_size), mtime_ms_of(s)};
}

bool exists(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void add_conflict(Plan& plan, const std::string& dest, SizeTime src) {
  const SizeTime there = stat_pair(dest);
  plan.conflicts.push_back(Conflict{.dest = dest,
                                    .name = base::file_name_of(dest).value_or(""),
                                    .is_dir = false,
                                    .src_size = src.size,
                                    .src_mtime_ms = src.mtime_ms,
                                    .dest_size = there.size,
                                    .dest_mtime_ms = there.mtime_ms});
}

// Adds one local item: each file counts with its own size (a link by its length), and
// each one whose destination exists, a folder included, is a conflict.
base::Status walk_plan(const std::string& src, const std::string& dst, Plan& plan) {
  struct stat s {};
  if (::lstat(src.c_str(), &s) != 0) return base::fail(base::os_error_at(src, errno));
  if (!S_ISDIR(s.st_mode)) {
    plan.total_files += 1;
    plan.total_bytes += static_cast<std::uint64_t>(s.st_size);
    if (exists(dst)) add_conflict(plan, dst, stat_pair(src));
    return {};
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(src.c_str()));
  if (!dir) return base::fail(base::os_error_at(src, errno));
  // Entries that cannot be read end the listing quietly, as every folder walk does.
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (auto st = walk_plan(base::join_path(src, name), base::join_path(dst, name), plan); !st) return st;
  }
  return {};
}

base::Status plan_local_source(const std::string& source, const std::string& dest_dir, Plan& plan) {
  const auto name = base::file_name_of(source);
  if (!name) return base::fail("bad source path: " + source);
  const std::string target = base::join_path(dest_dir, *name);
  if (auto st = check_landing(source, target); !st) return st;
  return walk_plan(source, target, plan);
}

// Adds one archive item: the entry named `inner` and every entry below "inner/". An
// entry whose name is unsafe counts as one file of no bytes, as the extraction leaves it
// out; the item is there only by entries that are not.
base::Status plan_archive_item(const archive::VirtualPath& item, const std::string& dest_dir, Plan& plan) {
  if (item.inner.empty()) return base::fail("Select items inside the archive");
  const std::string target = archive_item_target(dest_dir, item.inner);
  const auto entries = archive::zip_entries(item.archive);
  if (!entries) return std::unexpected(entries.error());
  bool found = false;
  for (const auto& e : *entries) {
    const auto rel = rel_in_item(e.name, item.inner);
    if (!rel) continue;
    if (e.unsafe_name) {
      plan.total_files += 1;
      continue;
    }
    found = true;
    if (e.is_dir) continue;
    plan.total_files += 1;
    plan.total_bytes += e.size;
    const std::string dest = rel->empty() ? target : base::join_path(target, *rel);
    if (exists(dest)) add_conflict(plan, dest, SizeTime{e.size, 0});
  }
  if (!found) return base::fail(archive::not_in_archive(item.inner));
  return {};
}

bool is_folder(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

Result<Plan> plan_local(const std::vector<std::string>& sources, const std::string& dest_dir) {
  if (!is_folder(dest_dir)) return base::fail("Destination is not a directory: " + dest_dir);
  Plan plan;
  for (const auto& source : sources) {
    const auto item = archive::split_virtual(source);
    const auto st = item ? plan_archive_item(*item, dest_dir, plan) : plan_local_source(source, dest_dir, plan);
    if (!st) return std::unexpected(st.error());
  }
  return plan;
}

Result<Plan> plan_transfer(const Context& ctx, std::shared_ptr<conn::Registry> reg, std::vector<std::string> sources,
                           std::string dest_dir) {
  if (auto ok = refuse_unplaceable(sources, dest_dir); !ok) return std::unexpected(ok.error());
  if (involves_remote(sources, dest_dir)) {
    return base::Runtime::global().run_blocking(
        [&ctx, reg, sources = std::move(sources), dest_dir = std::move(dest_dir)] {
          return plan_paths(ctx, *reg, sources, dest_dir);
        });
  }
  // The walk can be long: keep it off the task threads that answer other commands.
  return base::Runtime::global().run_blocking(
      [sources = std::move(sources), dest_dir = std::move(dest_dir)] { return plan_local(sources, dest_dir); });
}

}  // namespace xfer

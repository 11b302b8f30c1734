// The remote planner: totals and conflicts over endpoints, one request at a time.
#include "xfer/plan_transfer.hpp"
#include "xfer/remote_task.hpp"

namespace xfer {
namespace {

base::Status add_if_present(Plan& plan, const Endpoint& dest) {
  auto there = stat_file(dest);
  if (!there) return base::fail(there.error());
  if (*there) plan.conflicts.push_back(Conflict{.dest = dest.path(), .name = raw_name(dest)});
  return {};
}

}  // namespace

Result<Plan> plan_paths(const Context& ctx, conn::Registry& reg, const std::vector<std::string>& sources,
                        const std::string& dest_dir) {
  auto dest = resolve(ctx, reg, dest_dir);
  if (!dest) return base::fail(dest.error());
  Plan plan;
  plan.remote = true;
  for (const std::string& source : sources) {
    auto src = resolve(ctx, reg, source);
    if (!src) return base::fail(src.error());
    auto target = landing_of(*src, *dest, source);
    if (!target) return base::fail(target.error());
    // A link, whatever it names, is one item: its folder is never walked.
    auto kind = kind_of(*src);
    if (!kind) return base::fail(kind.error());
    if (*kind != Kind::folder) {
      auto size = stat_file(*src);
      if (!size) return base::fail(size.error());
      plan.total_files += 1;
      plan.total_bytes += size->value_or(0);
      if (auto st = add_if_present(plan, *target); !st) return std::unexpected(st.error());
      continue;
    }
    auto listed = walk(*src);
    if (!listed) return base::fail(listed.error());
    for (const WalkEntry& e : listed->files) {
      plan.total_files += 1;
      // A link to a file is copied as that file.
      if (e.kind == Kind::link) {
        auto size = stat_file(child(*src, e.rel));
        plan.total_bytes += size && *size ? **size : 0;
      } else if (e.kind == Kind::file) {
        plan.total_bytes += e.size;
      }
      if (auto st = add_if_present(plan, child(*target, e.rel)); !st) return std::unexpected(st.error());
    }
  }
  return plan;
}

}  // namespace xfer

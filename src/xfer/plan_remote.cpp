// The remote planner: totals and conflicts over endpoints, one request at a time.
#include "xfer/plan_transfer.hpp"
#include "xfer/remote_task.hpp"

namespace xfer {
namespace {

base::Status add_if_present(Plan& plan, const Endpoint& dest) {
  if (OVK_TRY(stat_file(dest))) plan.conflicts.push_back(Conflict{.dest = dest.path(), .name = raw_name(dest)});
  return {};
}

}  // namespace

Result<Plan> plan_paths(const Context& ctx, conn::Registry& reg, const std::vector<std::string>& sources,
                        const std::string& dest_dir) {
  const Endpoint dest = OVK_TRY(resolve(ctx, reg, dest_dir));
  Plan plan;
  plan.remote = true;
  for (const std::string& source : sources) {
    const Endpoint src = OVK_TRY(resolve(ctx, reg, source));
    const Endpoint target = OVK_TRY(landing_of(src, dest, source));
    // A link, whatever it names, is one item: its folder is never walked.
    if (OVK_TRY(kind_of(src)) != Kind::folder) {
      const auto size = OVK_TRY(stat_file(src));
      plan.total_files += 1;
      plan.total_bytes += size.value_or(0);
      OVK_TRY(add_if_present(plan, target));
      continue;
    }
    const auto listed = OVK_TRY(walk(src));
    for (const WalkEntry& e : listed.files) {
      plan.total_files += 1;
      // A link to a file is copied as that file.
      if (e.kind == Kind::link) {
        auto size = stat_file(child(src, e.rel));
        plan.total_bytes += size && *size ? **size : 0;
      } else if (e.kind == Kind::file) {
        plan.total_bytes += e.size;
      }
      OVK_TRY(add_if_present(plan, child(target, e.rel)));
    }
  }
  return plan;
}

}  // namespace xfer

#pragma once
// plan_transfer: the totals and conflicts of a copy or move, without touching anything.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "xfer/context.hpp"
#include "xfer/plan.hpp"

namespace xfer {

// The command (task): planned on the blocking pool, over endpoints when any path is
// remote, otherwise over the local file system and zip archives.
[[nodiscard]] Result<Plan> plan_transfer(const Context& ctx, std::shared_ptr<conn::Registry> reg,
                                         std::vector<std::string> sources, std::string dest_dir);

// The planner over endpoints, when any path is a saved connection's; blocks.
[[nodiscard]] Result<Plan> plan_paths(const Context& ctx, conn::Registry& reg, const std::vector<std::string>& sources,
                                      const std::string& dest_dir);

// The planner over the local file system and zip archives; blocks.
[[nodiscard]] Result<Plan> plan_local(const std::vector<std::string>& sources, const std::string& dest_dir);

}  // namespace xfer

#pragma once
// start_transfer: registers a transfer and starts its job in the background; the id
// comes back at once and everything after arrives as events.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "xfer/context.hpp"
#include "xfer/transfers.hpp"

namespace xfer {

// The command (main thread). Refuses paths a transfer never takes (relative ones, the
// photos:// folder) before anything starts; every later failure arrives in "transfer-done".
[[nodiscard]] Result<std::uint64_t> start_transfer(const Context& ctx, std::shared_ptr<Transfers> transfers,
                                                   std::shared_ptr<conn::Registry> reg, std::string op,
                                                   std::vector<std::string> sources, std::string dest_dir,
                                                   std::map<std::string, std::string> decisions,
                                                   std::uint64_t total_files, std::uint64_t total_bytes);

}  // namespace xfer

#pragma once
// The folder-size command: where a panel path's size is measured.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"
#include "fs/dir_size.hpp"

namespace browse {

// A remote path goes to its connection, a folder inside an archive to the archive's
// directory, anything else is measured locally; each on the blocking pool.
[[nodiscard]] Result<fs::DirSize> dir_size(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                           std::string path);

}  // namespace browse

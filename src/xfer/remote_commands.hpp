#pragma once
// New folders and permanent deletion inside saved connections. There is no Trash on a
// server: a deletion is final.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "xfer/context.hpp"

namespace xfer {

inline constexpr const char* kRemoteOnly = "That operation is remote-only";

// The folder `name` inside `parent` (a local parent works too), with any missing
// folders above it. "Invalid folder name" for an empty name or one holding "/" or "\",
// before any connection is opened.
[[nodiscard]] base::Status make_dir_remote(const Context& ctx, std::shared_ptr<conn::Registry> reg, std::string parent,
                                           std::string name);

// Deletes each path for good, in order: a folder with everything in it, a file by
// itself. Every path must be a connection's ("ovk://…"), else nothing is deleted: a
// local tree would go past the Trash. A connection's root and a path ending in "." or
// ".." are refused the same way ("<path>: refusing to delete this folder"). The first
// failure stops; what went before stays deleted.
[[nodiscard]] base::Status delete_remote_permanent(const Context& ctx, std::shared_ptr<conn::Registry> reg,
                                                   std::vector<std::string> paths);

}  // namespace xfer

#pragma once
// connections.json in the application's configuration folder: the saved connections in
// the order the user sees them. Nothing caches the list; every lookup reads the file.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "conn/connection.hpp"
#include "conn/context.hpp"

namespace conn {

inline constexpr const char* kConnectionsFile = "connections.json";

// The file's path, after making the configuration folder (0700) with its parents.
// Failure: "config dir: <cause>" or "<folder>: <os error>".
[[nodiscard]] Result<std::string> config_path(const Context& ctx);

// Every record in file order; a missing file is an empty list. Anything but a regular
// file at the name is refused, never waited on.
// Failure: "<path>: <os error>", "<path>: not a regular file",
// "<path>: stream did not contain valid UTF-8",
// "<path>: <reader's message> at line L column C".
[[nodiscard]] Result<std::vector<Connection>> load_all(const Context& ctx);

// Replaces the file with these records, under the lock beside it: written to a temporary
// file (0600) and renamed over the old one (through a link, over its target), so a reader
// never meets a partly written list.
[[nodiscard]] base::Status save_all_public(const Context& ctx, std::span<const Connection> records);

// One read-modify-write of the file: under the lock beside it ("connections.json.lock"),
// reads the records again, hands them to `change` and saves what it leaves. A failure of
// `change` writes nothing and is the answer; so is a lock that cannot be had.
[[nodiscard]] base::Status change_all(const Context& ctx,
                                      const std::function<base::Status(std::vector<Connection>&)>& change);

// The first record whose id is exactly `id`; "No connection named <id>" when none is.
[[nodiscard]] Result<Connection> find(const Context& ctx, std::string_view id);

}  // namespace conn

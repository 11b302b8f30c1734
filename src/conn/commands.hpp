#pragma once
// The connections dialog's commands: list, ask for a stored secret, save with a secret,
// reorder, delete. They run as tasks, off the window's thread; each read-change-write of
// connections.json holds the lock beside the file, so neither two commands nor two
// processes undo each other's changes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "conn/connection.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"
#include "platform/secrets.hpp"

namespace conn {

inline constexpr std::string_view kNameNeeded = "Give the connection a name";

[[nodiscard]] Result<std::vector<Connection>> list_connections(const Context& ctx);

[[nodiscard]] bool connection_has_secret(std::shared_ptr<platform::Secrets> secrets, std::string id);

// Saves a new record (empty id: one is made from the name) or replaces the stored record
// with its id in place, then applies `secret`: none leaves the stored one, "" removes it,
// any other text replaces it. A new record whose secret cannot be stored is taken out of
// the file again before the error is answered; an edited record stays written.
[[nodiscard]] Result<std::string> save_connection(const Context& ctx, std::shared_ptr<Registry> reg,
                                                  std::shared_ptr<platform::Secrets> secrets, Connection connection,
                                                  std::optional<std::string> secret);

// The listed records first, in the listed order (unknown and repeated ids skipped), then
// every other record in its old order.
[[nodiscard]] base::Status reorder_connections(const Context& ctx, std::vector<std::string> ids);

// Removes every record with the id, its secret (failures ignored) and its live back end.
[[nodiscard]] base::Status delete_connection(const Context& ctx, std::shared_ptr<Registry> reg,
                                             std::shared_ptr<platform::Secrets> secrets, std::string id);

}  // namespace conn

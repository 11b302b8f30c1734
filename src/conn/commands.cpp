/*
 * Implements the connections dialog's commands on change_all, so each edit of connections.json is
 * one locked read-modify-write. save_connection writes the record first and the secret second, and
 * takes a newly added record back out when the secret step fails. Saving and deleting end by
 * making the Registry forget the id.
 */
#include "conn/commands.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "conn/connections_file.hpp"
#include "conn/new_id.hpp"
#include "conn/secret.hpp"

namespace conn {

Result<std::vector<Connection>> list_connections(const Context& ctx) { return load_all(ctx); }

bool connection_has_secret(std::shared_ptr<platform::Secrets> secrets, std::string id) {
  return has_secret(secrets.get(), id);
}

Result<std::string> save_connection(const Context& ctx, std::shared_ptr<Registry> reg,
                                    std::shared_ptr<platform::Secrets> secrets, Connection connection,
                                    std::optional<std::string> secret) {
  // A name of only white space counts as empty. The id is checked before the file is touched, and
  // an empty id passes the check.
  if (base::trim_white_space(connection.name).empty()) return base::fail(std::string(kNameNeeded));
  if (auto ok = check_id(connection.id); !ok) return base::fail(ok.error());
  std::string id;
  bool is_new = false;
  auto saved = change_all(ctx, [&](std::vector<Connection>& records) -> base::Status {
    // A missing id is made here, under the lock, against the records just read, so it cannot clash
    // with one another process saved meanwhile.
    if (connection.id.empty()) connection.id = new_id(connection.name, records);
    id = connection.id;
    const auto stored = std::find_if(records.begin(), records.end(), [&](const Connection& c) { return c.id == id; });
    is_new = stored == records.end();
    if (is_new) {
      // After this move `connection` is emptied; only `id` and `is_new` carry what the later steps
      // need.
      records.push_back(std::move(connection));
    } else {
      *stored = std::move(connection);
    }
    return {};
  });
  if (!saved) return base::fail(saved.error());

  if (secret) {
    base::Status applied;
    auto item = entry(secrets.get(), id);
    if (!item) {
      applied = base::fail(item.error());
    } else if (secret->empty()) {
      (void)item->remove();  // an item that is not there, or cannot be removed, is no failure
    } else {
      applied = item->set(*secret);
    }
    if (!applied) {
      // The dialog keeps a new record's id empty: leaving it written would add another
      // copy of the connection on every retry. Only that record goes: whatever else was
      // saved meanwhile stays.
      if (is_new) {
        (void)change_all(ctx, [&](std::vector<Connection>& records) -> base::Status {
          // The record is found again by id because the file was reread under a new lock. The
          // result of this undo is ignored, and the secret's error is the answer.
          const auto added =
              std::find_if(records.begin(), records.end(), [&](const Connection& c) { return c.id == id; });
          if (added != records.end()) records.erase(added);
          return {};
        });
      }
      return base::fail(applied.error());
    }
  }
  // Reached only once the file and any secret change were applied; dropping the cached back end
  // makes the next command connect with the new settings.
  reg->forget(id);
  return id;
}

base::Status reorder_connections(const Context& ctx, std::vector<std::string> ids) {
  return change_all(ctx, [&](std::vector<Connection>& records) -> base::Status {
    // Example: records a, b, c and ids c, x, c give c first (x is unknown and the second c is
    // already placed), then a and b.
    std::vector<bool> placed(records.size(), false);
    std::vector<Connection> ordered;
    ordered.reserve(records.size());
    for (const std::string& id : ids) {
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].id != id) continue;
        if (!placed[i]) {
          placed[i] = true;
          ordered.push_back(records[i]);
        }
        break;  // only the first record with the id moves; a repeated mention finds it placed
      }
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!placed[i]) ordered.push_back(records[i]);
    }
    records = std::move(ordered);
    return {};
  });
}

base::Status delete_connection(const Context& ctx, std::shared_ptr<Registry> reg,
                               std::shared_ptr<platform::Secrets> secrets, std::string id) {
  auto saved = change_all(ctx, [&](std::vector<Connection>& records) -> base::Status {
    std::erase_if(records, [&](const Connection& c) { return c.id == id; });
    return {};
  });
  // A failed write leaves the secret and the cached back end as they were.
  if (!saved) return saved;
  if (auto item = entry(secrets.get(), id)) (void)item->remove();
  reg->forget(id);
  return {};
}

}  // namespace conn

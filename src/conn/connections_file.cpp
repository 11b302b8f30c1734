/*
 * Reads and writes connections.json in the folder the Context supplies. change_all takes the
 * file's lock, rereads through load_path and then saves, while save_all_public writes without
 * reading.
 */
#include "conn/connections_file.hpp"

#include "base/paths.hpp"
#include "base/stored_file.hpp"
#include "base/utf8.hpp"

namespace conn {
namespace {

Result<std::vector<Connection>> load_path(const std::string& path) {
  auto stored = base::read_stored_file(path);
  if (!stored) return base::fail(stored.error());
  // A null inner value means no file yet, which gives an empty list rather than an error.
  if (!*stored) return std::vector<Connection>{};
  const std::string& text = (*stored)->text;
  // UTF-8 is checked before parsing, so a bad byte gets this message instead of the reader's.
  if (!base::is_valid_utf8(text)) return base::fail(path + ": stream did not contain valid UTF-8");
  auto records = read_connections(text);
  if (!records) return base::fail(path + ": " + records.error());
  return records;
}

}  // namespace

Result<std::string> config_path(const Context& ctx) {
  auto dir = ctx.config_dir();
  if (!dir) return base::fail(dir.error());
  return base::join_path(*dir, kConnectionsFile);
}

Result<std::vector<Connection>> load_all(const Context& ctx) {
  auto path = config_path(ctx);
  if (!path) return base::fail(path.error());
  return load_path(*path);
}

base::Status save_all_public(const Context& ctx, std::span<const Connection> records) {
  auto path = config_path(ctx);
  if (!path) return base::fail(path.error());
  auto lock = base::lock_stored_file(*path);  // never in the middle of another's change
  if (!lock) return base::fail(lock.error());
  return base::write_stored_file(*path, write_connections(records), base::FileMode::secret);
}

base::Status change_all(const Context& ctx, const std::function<base::Status(std::vector<Connection>&)>& change) {
  auto path = config_path(ctx);
  if (!path) return base::fail(path.error());
  // The lock is taken before the read, so no other writer can come between reading and saving; it
  // is held until the function returns.
  auto lock = base::lock_stored_file(*path);
  if (!lock) return base::fail(lock.error());
  auto records = load_path(*path);
  if (!records) return base::fail(records.error());
  // A refusing change returns before the write and leaves the file untouched.
  if (auto changed = change(*records); !changed) return changed;
  return base::write_stored_file(*path, write_connections(*records), base::FileMode::secret);
}

Result<Connection> find(const Context& ctx, std::string_view id) {
  auto records = load_all(ctx);
  if (!records) return base::fail(records.error());
  for (Connection& c : *records) {
    // When ids repeat, only the first match counts.
    if (c.id == id) return std::move(c);
  }
  return base::fail("No connection named " + std::string(id));
}

}  // namespace conn

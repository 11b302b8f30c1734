/*
 * Binds the Connection record to the strict JSON reader and writer through kConnectionFields.
 */
#include "conn/connection.hpp"

namespace conn {

Result<Connection> read_connection(const sj::Value& v) {
  return sj::read_record<Connection>(v, kConnectionFields, "Connection");
}

Result<std::vector<Connection>> read_connections(std::string_view text) {
  return sj::read_records<Connection>(text, kConnectionFields, "Connection");
}

std::string write_connections(std::span<const Connection> records) {
  return sj::write_records_pretty<Connection>(records, kConnectionFields);
}

void write_json(base::JsonWriter& w, const Connection& c) {
  // Output is compact and keeps non-ASCII as is; invalid UTF-8 is replaced rather than thrown on.
  w.raw(sj::write_record<Connection>(c, kConnectionFields)
            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace conn

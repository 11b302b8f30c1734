#pragma once
// The `connection` argument of save_connection: read by the same rules as a record of
// connections.json, without positions (the page's arguments arrive already decoded).
#include "conn/connection.hpp"
#include "ipc/decode.hpp"

template <>
struct ipc::ArgDecoder<conn::Connection> {
  static Result<conn::Connection> decode(const Json& v) {
    auto value = base::strict_json::Value::from_json(v);
    if (!value) return std::unexpected(value.error());
    return conn::read_connection(*value);
  }
};

/*
 * Each operation takes the Context, for connections.json and the secret store, and the Registry
 * that keeps live back ends, plus a path whose first segment is the connection's id; reading also
 * takes a byte offset and a count.
 */
#pragma once
// The remote branches ("ovk://<id>/<path>") of listing, sizing and reading.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/raw_bytes.hpp"
#include "base/result.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"
#include "fs/dir_size.hpp"
#include "fs/listing.hpp"

namespace browse {

[[nodiscard]] Result<fs::Listing> list_remote(const conn::Context& ctx, conn::Registry& reg, std::string_view path);
[[nodiscard]] Result<fs::DirSize> dir_size_remote(const conn::Context& ctx, conn::Registry& reg, std::string_view path);
[[nodiscard]] Result<base::RawBytes> read_slice_remote(const conn::Context& ctx, conn::Registry& reg,
                                                       std::string_view path, std::uint64_t offset, std::uint64_t n);

}  // namespace browse

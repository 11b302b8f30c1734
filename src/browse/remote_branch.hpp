#pragma once
// The remote branches ("ovk://<id>/<path>") of listing, sizing and reading.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "fs/dir_size.hpp"
#include "fs/listing.hpp"
#include "ipc/app.hpp"
#include "ipc/reply.hpp"

namespace fs {

[[nodiscard]] Result<Listing> list_remote(ipc::App& app, conn::Registry& reg, std::string_view path);
[[nodiscard]] Result<DirSize> dir_size_remote(ipc::App& app, conn::Registry& reg, std::string_view path);
[[nodiscard]] Result<ipc::RawBytes> read_slice_remote(ipc::App& app, conn::Registry& reg, std::string_view path,
                                                      std::uint64_t offset, std::uint64_t n);

}  // namespace fs

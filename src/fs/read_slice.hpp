#pragma once
// Runs of a file's bytes for the viewer, at most 2 MiB per call.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "ipc/app.hpp"
#include "ipc/reply.hpp"

namespace fs {

inline constexpr std::uint64_t kMaxSlice = 2 * 1024 * 1024;

// The command: at most min(len, 2 MiB) bytes from `offset`; fewer only where the file
// ends first, none at or past its end.
[[nodiscard]] Result<ipc::RawBytes> read_slice(ipc::App& app, std::shared_ptr<conn::Registry> reg,
                                               std::string path, std::uint64_t offset, std::uint64_t len);

// The branch for local files and files inside archives.
[[nodiscard]] Result<ipc::RawBytes> read_slice_local(std::string_view path, std::uint64_t offset,
                                                     std::uint64_t len);

}  // namespace fs

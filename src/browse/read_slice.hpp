#pragma once
// The viewer's reads: where a run of a panel path's bytes comes from.
#include <cstdint>
#include <memory>
#include <string>

#include "base/raw_bytes.hpp"
#include "base/result.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"

namespace browse {

// The command: at most min(len, 2 MiB) bytes from `offset` of a remote file, an archive
// entry or a local file; fewer only where the file ends first, none at or past its end.
[[nodiscard]] Result<base::RawBytes> read_slice(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                                std::string path, std::uint64_t offset, std::uint64_t len);

}  // namespace browse

#pragma once
// An input stream over one byte range of an open file. Reads use pread, so the stream
// never moves the descriptor's offset; asynchronous reads run on GIO's worker threads,
// never on the main thread. The stream owns the descriptor.
#include <cstdint>

#include <gio/gio.h>

#include "base/unique_fd.hpp"

namespace shell {

[[nodiscard]] GInputStream* bounded_file_stream(base::UniqueFd fd, std::uint64_t offset, std::uint64_t length);

}  // namespace shell

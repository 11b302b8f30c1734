#pragma once
// An entry of a local folder as every local listing makes it from the entry's status:
// a folder has no extension and no size.
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/listing.hpp"

namespace fs {

[[nodiscard]] inline Entry local_entry(std::string_view name, bool is_dir, std::uint64_t size, std::uint64_t mtime_ms) {
  Entry e;
  e.name = std::string(name);
  e.is_dir = is_dir;
  if (!is_dir) {
    e.ext = extension_of(e.name);
    e.size = size;
  }
  e.mtime_ms = mtime_ms;
  e.hidden = is_hidden_name(e.name);
  return e;
}

}  // namespace fs

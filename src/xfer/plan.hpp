#pragma once
// What a copy or move would do, answered before it starts: its totals and every
// destination file that already exists.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_writer.hpp"

namespace xfer {

// A destination file that exists already; `dest` is the key of the page's decision.
// dest and name are bytes; the encoder sends dest in the exact form and name lossily.
struct Conflict {
  std::string dest;
  std::string name;
  bool is_dir = false;  // always false: only files conflict
  std::uint64_t src_size = 0;
  std::uint64_t src_mtime_ms = 0;
  std::uint64_t dest_size = 0;
  std::uint64_t dest_mtime_ms = 0;
};

struct Plan {
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::vector<Conflict> conflicts;
  bool remote = false;
};

void write_json(base::JsonWriter& w, const Conflict& c);
void write_json(base::JsonWriter& w, const Plan& p);

}  // namespace xfer

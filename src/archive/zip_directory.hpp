#pragma once
// The container layer: finding the end-of-central-directory record (and its Zip64 forms)
// and decoding the central directory record by record.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace archive {

// One central-directory record, with Zip64 values already applied.
struct CentralRecord {
  std::string name;  // decoded text, "\" replaced by "/"
  bool is_dir = false;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed, as declared
  std::uint64_t local_offset = 0;
  // The Unix permission bits (with file type) of an entry made on a Unix system; 0 when
  // the archive carries none.
  std::uint32_t unix_mode = 0;
};

struct CentralDirectory {
  std::vector<CentralRecord> records;
  std::uint64_t data_end = 0;  // where entry data must end: the directory's start
  std::uint64_t file_size = 0;
};

// Reads the directory of the zip open at `fd`. Errors are the reader's own texts
// ("invalid Zip archive: …", "i/o error: …").
[[nodiscard]] Result<CentralDirectory> read_central_directory(int fd);

}  // namespace archive

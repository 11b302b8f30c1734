#pragma once
// The container layer: finding the end-of-central-directory record (and its Zip64 forms)
// and decoding the central directory record by record.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/huge_pages.hpp"
#include "base/result.hpp"

namespace archive {

// One central-directory record, with Zip64 values already applied.
struct CentralRecord {
  // Decoded text, "\" replaced by "/" and "." segments dropped (check_entry_name);
  // kept by the directory.
  std::string_view name;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed, as declared
  std::uint64_t local_offset = 0;
  std::uint32_t crc = 0;
  // The Unix permission bits (with file type) of an entry made on a Unix system; 0 when
  // the archive carries none.
  std::uint32_t unix_mode = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t stored_name_len = 0;  // the name's length as stored, before decoding
  bool is_dir = false;
  // The name fails check_entry_name: no caller lists, sizes, finds or extracts the
  // entry, and `name` is its decoded text as it came, for naming it where it is left
  // out. Its bytes still count in the archive's checks.
  bool unsafe_name = false;
};

// The decoded names' text, in blocks that never move: a name's view stays valid while
// more are added, and as long as the store.
class NameStore {
 public:
  // Room for `n` bytes in one piece, valid as long as the store.
  [[nodiscard]] char* room(std::size_t n);

 private:
  static constexpr std::size_t kFirstBlock = 4 * 1024;
  static constexpr std::size_t kBlock = 256 * 1024;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// A large archive's records take many megabytes, filled as they are reserved.
using CentralRecords = std::vector<CentralRecord, base::HugePageAllocator<CentralRecord>>;

struct CentralDirectory {
  CentralRecords records;
  // What the records' names point into; shared, so that names can outlive the records.
  std::shared_ptr<NameStore> names = std::make_shared<NameStore>();
  std::uint64_t data_end = 0;  // where entry data must end: the directory's start
  std::uint64_t file_size = 0;
  bool in_offset_order = true;  // no record's local header comes before the one listed before it
};

// Reads the directory of the zip open at `fd`. Errors are the reader's own texts
// ("invalid Zip archive: …", "i/o error: …").
[[nodiscard]] Result<CentralDirectory> read_central_directory(int fd);

}  // namespace archive

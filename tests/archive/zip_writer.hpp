#pragma once
// Writes zip archives byte by byte for the tests: any name bytes, method, flags, CRC and
// declared sizes, so that the reader can be fed both sound and lying archives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ZipItem {
  std::string name;  // stored bytes
  std::string data;  // the entry's bytes as stored (already compressed)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;     // default: CRC-32 of `plain`
  std::string plain;                    // the uncompressed bytes (default: `data`)
  std::optional<std::uint64_t> size;    // declared uncompressed size (default: plain's size)
  std::string central_extra;            // extra fields of the central record
  bool zip64 = false;                   // sizes and offset through the Zip64 extra field
  std::optional<std::uint64_t> offset;  // declared local-header offset (default: where it was written)
  bool central_only = false;            // a directory record alone: no local header, no data written
  std::uint32_t external_attrs = 0;     // the central record's external attributes (st_mode << 16 on Unix)
};

// One stored entry holding `contents`.
[[nodiscard]] ZipItem stored(std::string name, std::string contents);

// The archive's bytes; `zip64_end` adds the Zip64 end record and locator.
[[nodiscard]] std::string build_zip(const std::vector<ZipItem>& items, bool zip64_end = false);

// Writes the archive to `path` and answers `path`.
std::string write_zip(const std::string& path, const std::vector<ZipItem>& items, bool zip64_end = false);

[[nodiscard]] std::uint32_t crc32_of(const std::string& bytes);

// An Info-ZIP Unicode Path extra field (0x7075, version 1) naming the entry `utf8_name`,
// bound by its CRC-32 to the stored name bytes `stored_bytes`.
[[nodiscard]] std::string unicode_path_field(const std::string& stored_bytes, const std::string& utf8_name);

// Raw deflate and zstd (frames back to back, one per part) for fixtures.
[[nodiscard]] std::string deflate_raw(const std::string& plain, int level = 6);
[[nodiscard]] std::string zstd_frames(const std::vector<std::string>& parts);

// Bytes that compress well but hold matches at distances across the whole 64 KiB
// window, mixed with incompressible runs: exercises every path of the decoders.
[[nodiscard]] std::string varied_bytes(std::size_t size, unsigned seed = 1);

}  // namespace testing_support

/*
 * Reads a window of an entry's decompressed bytes. It decompresses from the entry's start in 64
 * KiB chunks, drops the first `offset` bytes and keeps up to the capped length.
 */
#include "archive/archive_slice.hpp"

#include <algorithm>
#include <vector>

#include "archive/zip_archive.hpp"
#include "archive/zip_errors.hpp"

namespace archive {

Result<std::string> read_archive_slice(const std::string& archive, const std::string& inner, std::uint64_t offset,
                                       std::uint64_t len) {
  // A len of 5 MiB is cut to the 2 MiB of kMaxSlice.
  const auto n = static_cast<std::size_t>(std::min(len, kMaxSlice));
  auto zip = ZipArchive::open(archive);
  if (!zip) return base::fail(zip.error());
  const auto index = zip->find(inner);
  if (!index) return base::fail(inner + ": " + std::string(kNotFoundInArchive));
  auto reader = zip->open_entry(*index);
  if (!reader) return base::fail(inner + ": " + reader.error());
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::string collected;
  collected.reserve(n);
  std::uint64_t remaining = offset;
  // Even with n zero the body runs once: it reads one chunk and appends nothing.
  do {
    const auto got = reader->read(chunk);
    if (!got) return base::fail(got.error());
    if (*got == 0) break;
    // For example, offset 100000 skips all 65536 bytes of the first chunk, then 34464 bytes of the
    // second, and appends that chunk's remaining 31072.
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(*got, remaining));
    const std::size_t take = std::min(n - collected.size(), *got - skip);
    collected.append(reinterpret_cast<const char*>(chunk.data() + skip), take);
    remaining -= skip;
  } while (collected.size() < n);
  return collected;
}

}  // namespace archive

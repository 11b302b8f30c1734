#pragma once
// An open zip archive: its file, read-only, and its central directory.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/compressed_source.hpp"
#include "archive/decoder.hpp"
#include "archive/zip_directory.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace archive {

// The decompressed bytes of one entry. Never yields more than the entry's declared
// size, and checks the CRC-32 when the end is reached: a mismatch, or data that stops
// short of the declared size, is a read error.
class EntryReader {
 public:
  EntryReader(std::shared_ptr<const base::UniqueFd> fd, const CentralRecord& record, std::uint64_t data_offset);
  EntryReader(EntryReader&&) noexcept = default;
  EntryReader& operator=(EntryReader&&) noexcept = default;
  ~EntryReader();

  [[nodiscard]] Result<void> start();
  // Up to out.size() bytes; 0 at the end of the entry (after a successful CRC check).
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out);
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  [[nodiscard]] Result<void> finish();

  std::shared_ptr<const base::UniqueFd> fd_;
  CentralRecord record_;
  std::unique_ptr<CompressedSource> source_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t size_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
};

class ZipArchive {
 public:
  // `zip_open`: "<archive>: <system error text>" when the file cannot be opened,
  // "<archive>: <zip reader error text>" when its directory cannot be read.
  [[nodiscard]] static Result<ZipArchive> open(const std::string& path);

  [[nodiscard]] std::size_t size() const { return dir_->records.size(); }
  [[nodiscard]] const CentralRecord& record(std::size_t i) const { return dir_->records[i]; }
  // What every record's name points into: holding it keeps the names valid after the
  // archive itself is gone.
  [[nodiscard]] std::shared_ptr<const NameStore> names() const { return dir_->names; }
  // The last entry whose decoded name (with "/" separators) equals `name` (extraction
  // writes entries in order, so a repeated name ends as its last entry); an entry whose
  // name is unsafe is never found.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const;

  // Checks that entry `i` can be opened: not encrypted, a supported method, a readable
  // local header. Answers where its data starts. Errors are the reader's texts alone.
  [[nodiscard]] Result<std::uint64_t> check_entry(std::size_t i) const;
  // Checks every entry the way check_entry does, reading the local headers in file order
  // through a large window; the error is that of the first failing entry in archive order.
  [[nodiscard]] Result<void> check_all_entries() const;
  // Opens entry `i` without a password, ready to stream its bytes.
  [[nodiscard]] Result<EntryReader> open_entry(std::size_t i) const;

 private:
  ZipArchive(std::shared_ptr<const base::UniqueFd> fd, std::shared_ptr<CentralDirectory> dir)
      : fd_(std::move(fd)), dir_(std::move(dir)) {}
  struct HeaderFindings;
  [[nodiscard]] HeaderFindings check_headers(std::span<const std::size_t> order, std::size_t from,
                                             std::size_t to) const;
  [[nodiscard]] Result<void> check_record(const CentralRecord& r) const;
  [[nodiscard]] Result<std::uint64_t> check_local_header(const CentralRecord& r, const std::uint8_t* h,
                                                         std::size_t avail) const;

  std::shared_ptr<const base::UniqueFd> fd_;
  std::shared_ptr<CentralDirectory> dir_;
  mutable std::shared_ptr<std::unordered_map<std::string_view, std::size_t>> by_name_;
};

}  // namespace archive

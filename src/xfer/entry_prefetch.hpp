#pragma once
// The file entries of one extraction, inflated into memory by helper threads ahead of
// the thread that writes them. Entries are independent: while one is written, the next
// few are being decompressed on other cores. What is held at once stays within a fixed
// budget; an entry larger than a share of it is never held, its writer streams it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/zip_archive.hpp"

namespace xfer {

// One entry's decompressed bytes exactly as the reader gave them: the length of every
// read that gave bytes, in order, then how the read after the last one ended. Replayed
// read by read, they make the same checkpoints, counters and outcome as reading the
// entry while writing it.
struct InflatedEntry {
  std::optional<std::string> open_error;  // the entry could not be opened: the reader's text
  std::unique_ptr<std::uint8_t[]> bytes;
  std::vector<std::size_t> reads;
  std::optional<std::string> read_error;  // the read after the last one failed with this
};

class EntryPrefetch {
 public:
  // Bytes held at once, and the largest entry (by declared size) that is held at all.
  static constexpr std::uint64_t kBudget = 64ULL << 20;
  static constexpr std::uint64_t kLargestHeld = 16ULL << 20;

  // `entries`: the indexes of the entries the writer may ask for, ascending;
  // `read_size`: the size of each read, the writer's own buffer. Up to `helpers` threads
  // of the blocking pool inflate them; with none, nothing is ever held.
  EntryPrefetch(const archive::ZipArchive& zip, std::vector<std::size_t> entries, std::size_t read_size,
                std::size_t helpers);
  // Stops the helpers and waits for those still inflating: nothing runs after it.
  ~EntryPrefetch();
  EntryPrefetch(const EntryPrefetch&) = delete;
  EntryPrefetch& operator=(const EntryPrefetch&) = delete;

  // Entry `index`, inflated, once a helper has it; nothing when the caller is to read it
  // itself (not among the entries, no helper took it yet, it is not held, or a helper
  // could not hold it). Asked in ascending order; the entries passed over are let go.
  [[nodiscard]] std::optional<InflatedEntry> take(std::size_t index);

  // The number of helpers for this machine: one per usable core, a few at most, and none
  // on a single core.
  [[nodiscard]] static std::size_t helpers_for_this_machine();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace xfer

#pragma once
// The two events every transfer sends to the page, and how a transfer's outcome
// becomes its one "transfer-done".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/result.hpp"

namespace xfer {

inline constexpr const char* kProgressEvent = "transfer-progress";
inline constexpr const char* kDoneEvent = "transfer-done";

struct ProgressEvent {
  std::uint64_t id = 0;
  std::uint64_t done_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_files = 0;  // as the page gave them to start_transfer
  std::uint64_t total_bytes = 0;
  std::string current;  // the destination being written, as UTF-8 text
  // Everything is written and the last of it is being put on the disk; the counters are
  // final. Written as "finishing": true only when set.
  bool finishing = false;
};

struct DoneEvent {
  std::uint64_t id = 0;
  bool ok = false;
  bool cancelled = false;
  std::optional<std::string> error;  // null on success and on cancellation
  std::uint64_t skipped = 0;
  // What was left out on purpose ("<path>: <reason>"); also counted in `skipped`. Written
  // as "left_out" only when it holds something.
  std::vector<std::string> left_out;
};

void write_json(base::JsonWriter& w, const ProgressEvent& e);
void write_json(base::JsonWriter& w, const DoneEvent& e);

// Success, cancelled (a failure of kind cancelled, whatever its text) or failed with the
// message.
[[nodiscard]] DoneEvent done_event(std::uint64_t id, const base::Status& outcome, std::uint64_t skipped,
                                   std::vector<std::string> left_out = {});

}  // namespace xfer

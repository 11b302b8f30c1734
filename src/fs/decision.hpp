#pragma once
// What the user decided for a destination file that already exists, and the counters of
// one transfer. Every engine (local copies and moves, extraction out of an archive,
// copies through a connection) applies a decision through apply_decision, so a skipped
// file counts the same everywhere.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs {

enum class Decision { overwrite, skip, keep_both };

// The page's text: exactly "skip" or "keep_both"; anything else (a missing answer,
// "Skip", "replace") overwrites.
[[nodiscard]] Decision decode_decision(std::string_view text);

// Destination (its bytes, as the page's exact forms decode) -> decision.
using Decisions = std::map<std::string, Decision, std::less<>>;

// Decoded once, where a transfer's order comes in.
[[nodiscard]] Decisions decode_decisions(const std::map<std::string, std::string>& texts);

// The decision for `destination`; one without an entry is overwritten.
[[nodiscard]] Decision decision_for(const Decisions& decisions, std::string_view destination);

// The running totals of one transfer; they only grow.
struct Counters {
  std::uint64_t done_files = 0;  // copied, moved or skipped
  std::uint64_t done_bytes = 0;  // written, moved by rename, or belonging to skipped files
  std::uint64_t skipped = 0;     // left alone because of a "skip" decision, or left out
  // Items the transfer left out on purpose because they cannot be carried safely (a
  // special file, a link the destination cannot hold, an archive entry whose name is
  // unsafe), each "<path>: <reason>", in the order met. The transfer still succeeds; its
  // "transfer-done" names them. Raised under the same rule as the other counters.
  std::vector<std::string> left_out;

  // Counts one such item as done and skipped, and keeps its message.
  void leave_out(std::string message) {
    done_files += 1;
    skipped += 1;
    left_out.push_back(std::move(message));
  }
};

// What becomes of one file.
enum class Step {
  write,      // nothing is at the destination: the file goes there, whatever the decision
  replace,    // the file replaces the destination once it is complete
  keep_both,  // the file goes to a free name beside the destination
  skip,       // the destination stays as it is; the file is counted already
};

// Applies `decision` to a file whose destination `exists` (decisions only matter for a
// destination that is there). A skipped file counts as done: one file done and skipped,
// and its size (`source_bytes()`, asked only then) as done bytes, so a transfer's
// progress reaches the total its plan announced. Nothing is reported to progress for it.
template <std::invocable F>
[[nodiscard]] Step apply_decision(Decision decision, bool exists, Counters& counters, F&& source_bytes) {
  if (!exists) return Step::write;
  switch (decision) {
    case Decision::skip:
      counters.done_files += 1;
      counters.skipped += 1;
      counters.done_bytes += std::invoke(std::forward<F>(source_bytes));
      return Step::skip;
    case Decision::keep_both:
      return Step::keep_both;
    case Decision::overwrite:
      break;
  }
  return Step::replace;
}

}  // namespace fs

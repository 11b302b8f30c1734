#pragma once
// What one listing of any remote place may cost, whatever the server sends: the bytes of one answer, the
// entries of one folder (and the pages they come in), how deep a recursive walk goes, and
// how long one listing may take in all. Each failure names the folder and the bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace remote {

struct ListingBounds {
  std::uint64_t answer_bytes = 64ULL << 20;
  std::uint64_t entries = 1'000'000;
  // The text one listing keeps of its entries (names, paths) in all.
  std::uint64_t kept_bytes = 128ULL << 20;
  std::uint64_t pages = 10'000;
  std::size_t depth = 256;
  std::chrono::milliseconds deadline = std::chrono::seconds(120);
};

// The bounds in force (the defaults above unless a test lowered them).
[[nodiscard]] ListingBounds listing_bounds();
// Replaces them: a seam for tests, which lower the bounds to stay fast.
void set_listing_bounds(const ListingBounds& bounds);

// The clock of one listing: started when the listing starts, shared by all its requests.
class ListingClock {
 public:
  ListingClock() : bounds_(listing_bounds()), end_(std::chrono::steady_clock::now() + bounds_.deadline) {}
  [[nodiscard]] const ListingBounds& bounds() const { return bounds_; }
  // What is left of the deadline, at least 1 ms (0 would mean "no limit" to curl).
  [[nodiscard]] long remaining_ms() const;
  // The deadline has come, or is a moment away: a request's own time-out, set from
  // remaining_ms(), may fire that moment early.
  [[nodiscard]] bool expired() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(20) >= end_;
  }

 private:
  ListingBounds bounds_;
  std::chrono::steady_clock::time_point end_;
};

// What one listing has counted against its bounds, on its clock: one per listing, shared
// by every folder a walk lists. Each failure names `folder`, the folder asked for.
class ListingTally {
 public:
  explicit ListingTally(std::string folder) : folder_(std::move(folder)) {}
  [[nodiscard]] const ListingClock& clock() const { return clock_; }
  [[nodiscard]] const ListingBounds& bounds() const { return clock_.bounds(); }
  [[nodiscard]] const std::string& folder() const { return folder_; }
  // One more entry.
  [[nodiscard]] base::Status count();
  // Text kept of an entry (its name or path), past what the listing may hold in all.
  [[nodiscard]] base::Status keep(std::uint64_t bytes);
  // The deadline has not come.
  [[nodiscard]] base::Status in_time();
  // A failure came from these bounds (its message names the folder), not from the place.
  [[nodiscard]] bool exceeded() const { return exceeded_; }

 private:
  ListingClock clock_;
  std::string folder_;
  std::uint64_t entries_ = 0;
  std::uint64_t kept_ = 0;
  bool exceeded_ = false;
};

// "<folder>: the listing took longer than 120 s" and its kin. `folder` is shown as given,
// "/" for the root.
[[nodiscard]] std::string listing_too_slow(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_large(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_many(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_keeps_too_much(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_many_pages(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_deep(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_repeats(std::string_view folder);

}  // namespace remote

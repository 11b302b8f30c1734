#pragma once
// What one listing of any remote place may cost, whatever the server sends: the bytes of one answer, the
// entries of one folder (and the pages they come in), how deep a recursive walk goes, and
// how long one listing may take in all. Each failure names the folder and the bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace remote {

struct ListingBounds {
  std::uint64_t answer_bytes = 64ULL << 20;
  std::uint64_t entries = 1'000'000;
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

// "<folder>: the listing took longer than 120 s" and its kin. `folder` is shown as given,
// "/" for the root.
[[nodiscard]] std::string listing_too_slow(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_large(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_many(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_many_pages(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_too_deep(std::string_view folder, const ListingBounds& b);
[[nodiscard]] std::string listing_repeats(std::string_view folder);

}  // namespace remote

/*
 * Keeps the process-wide bounds behind a mutex, and each ListingClock copies them when it starts.
 * ListingTally counts one listing against that copy and marks itself exceeded at the first bound
 * passed. The message functions word each failure with the folder and the bound's figure.
 */
#include "remote/listing_bounds.hpp"

#include <algorithm>
#include <mutex>

namespace remote {
namespace {

std::mutex g_mutex;
ListingBounds g_bounds;

std::string shown(std::string_view folder) { return folder.empty() ? std::string("/") : std::string(folder); }

// Whole MiB as "64 MiB", anything else in bytes.
std::string bytes_text(std::uint64_t n) {
  // 1U << 20 is 1,048,576: 64 << 20 reads "64 MiB", while 1.5 MiB or 0 is given in bytes.
  if (n >= (1U << 20) && n % (1U << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // 120000 ms reads "120 s"; 1500 ms stays "1500 ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

ListingBounds listing_bounds() {
  std::lock_guard lock(g_mutex);
  return g_bounds;
}

void set_listing_bounds(const ListingBounds& bounds) {
  std::lock_guard lock(g_mutex);
  g_bounds = bounds;
}

// A deadline that has already passed gives a negative count, which is raised to 1.
long ListingClock::remaining_ms() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return std::max<long>(1, static_cast<long>(left.count()));
}

base::Status ListingTally::count() {
  // The entry is counted before the comparison: with entries at 1,000,000, exactly that many pass
  // and the next one fails, as does every later call.
  if (++entries_ <= bounds().entries) return {};
  exceeded_ = true;
  return base::fail(listing_too_many(folder_, bounds()));
}

base::Status ListingTally::keep(std::uint64_t bytes) {
  kept_ += bytes;
  // The sum grows even on failure, so once it is past the bound every later call fails as well.
  if (kept_ <= bounds().kept_bytes) return {};
  exceeded_ = true;
  return base::fail(listing_keeps_too_much(folder_, bounds()));
}

base::Status ListingTally::in_time() {
  // expired() already includes its 20 ms margin, so this can fail just before the deadline.
  if (!clock_.expired()) return {};
  exceeded_ = true;
  return base::fail(listing_too_slow(folder_, bounds()));
}

std::string listing_too_slow(std::string_view folder, const ListingBounds& b) {
  return shown(folder) + ": the listing took longer than " + seconds_text(b.deadline);
}

std::string listing_too_large(std::string_view folder, const ListingBounds& b) {
  return shown(folder) + ": the server's listing is larger than " + bytes_text(b.answer_bytes);
}

std::string listing_too_many(std::string_view folder, const ListingBounds& b) {
  return shown(folder) + ": the folder holds more than " + std::to_string(b.entries) + " entries";
}

std::string listing_keeps_too_much(std::string_view folder, const ListingBounds& b) {
  return shown(folder) + ": the folder's names take more than " + bytes_text(b.kept_bytes);
}

std::string listing_too_many_pages(std::string_view folder, const ListingBounds& b) {
  return shown(folder) + ": the listing did not end within " + std::to_string(b.pages) + " pages";
}

std::string listing_too_deep(std::string_view folder, const ListingBounds& b) {
  return shown(folder) + ": folders nest deeper than " + std::to_string(b.depth) + " levels";
}

std::string listing_repeats(std::string_view folder) {
  return shown(folder) + ": the server listed this folder more than once";
}

}  // namespace remote

/*
 * Turns the payload of one 'moof' into per-track fragments. For each 'traf' it reads the 'tfhd'
 * flags and defaults, falling back to the track's 'trex' values in the MovieHeader, and picks the
 * base its data is counted from. It then reads an optional 'tfdt' decode time and sums every
 * 'trun' into a duration and file ranges. All sums are overflow-checked, and any cut-short field,
 * unknown track or out-of-range offset makes the whole answer none.
 */
#include "media/movie_fragment.hpp"

#include <algorithm>
#include <limits>

#include "media/box_reader.hpp"

namespace media {
namespace {

// The 'tfhd' flag bits; their fields are read in the order base offset, description index,
// duration, size, flags, whatever the order of these constants.
constexpr std::uint32_t kBaseDataOffset = 0x000001;
constexpr std::uint32_t kDefaultDuration = 0x000008;
constexpr std::uint32_t kDefaultSize = 0x000010;
constexpr std::uint32_t kDefaultFlags = 0x000020;
constexpr std::uint32_t kDescriptionIndex = 0x000002;
constexpr std::uint32_t kBaseIsMoof = 0x020000;

// The 'trun' flag bits; each of the four per-sample fields (0x100 to 0x800) adds 4 bytes to every
// sample entry.
constexpr std::uint32_t kRunDataOffset = 0x000001;
constexpr std::uint32_t kRunFirstFlags = 0x000004;
constexpr std::uint32_t kRunDuration = 0x000100;
constexpr std::uint32_t kRunSize = 0x000200;
constexpr std::uint32_t kRunFlags = 0x000400;
constexpr std::uint32_t kRunCompositionOffset = 0x000800;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// None when a + b would pass the largest 64-bit value.
std::optional<std::uint64_t> add_checked(std::uint64_t a, std::uint64_t b) {
  if (b > kMax - a) return std::nullopt;
  return a + b;
}

// A signed 32-bit data offset added to a base; none below 0 or past the largest offset.
std::optional<std::uint64_t> offset_from(std::uint64_t base, std::uint32_t raw) {
  // The raw field is read as two's complement; e.g. raw 0xFFFFFFF0 is -16, so base 100 gives 84
  // and base 10 gives none.
  const auto offset = static_cast<std::int32_t>(raw);
  if (offset >= 0) return add_checked(base, static_cast<std::uint64_t>(offset));
  // Negating in 64 bits keeps the most negative 32-bit value from overflowing.
  const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset));
  if (back > base) return std::nullopt;
  return base - back;
}

}  // namespace

std::optional<std::vector<TrackFragment>> read_movie_fragment(std::span<const std::uint8_t> moof, std::uint64_t moof_at,
                                                              const MovieHeader& movie) {
  const auto boxes = child_boxes(moof);
  if (!boxes) return std::nullopt;
  std::vector<TrackFragment> out;
  // Without an explicit base, the first track fragment's data is counted from the 'moof'
  // and each next one's from where the previous one's data ended.
  std::uint64_t data_end = moof_at;
  for (const ChildBox& traf : *boxes) {
    if (traf.type != "traf") continue;
    const auto children = child_boxes(traf.body);
    if (!children) return std::nullopt;
    const ChildBox* tfhd = first_child(*children, "tfhd");
    // A 'traf' without a 'tfhd' cannot be placed, so the whole fragment is rejected.
    if (tfhd == nullptr) return std::nullopt;
    TrackFragment f;
    FieldCursor h(tfhd->body);
    // Skips the version byte; the flags are the next three bytes.
    h.skip(1);
    const auto flags = static_cast<std::uint32_t>(h.take(3));
    f.track = static_cast<std::uint32_t>(h.take(4));
    // Fields are taken strictly in file order, so even unused ones such as the description index
    // and default flags must be skipped; the cursor is checked once after all of them.
    const std::uint64_t base_offset = (flags & kBaseDataOffset) != 0 ? h.take(8) : 0;
    if ((flags & kDescriptionIndex) != 0) h.skip(4);
    // The track must already be in the 'moov'; its 'trex' defaults fill any default the 'tfhd'
    // leaves out.
    const TrackHeader* track = movie.track(f.track);
    if (track == nullptr) return std::nullopt;
    const std::uint64_t default_duration = (flags & kDefaultDuration) != 0 ? h.take(4) : track->default_duration;
    const std::uint64_t default_size = (flags & kDefaultSize) != 0 ? h.take(4) : track->default_size;
    if ((flags & kDefaultFlags) != 0) h.skip(4);
    if (!h.ok()) return std::nullopt;

    // An explicit base wins, then the 'moof' start when the base-is-moof flag is set, else the end
    // of the previous track fragment's data.
    const std::uint64_t base = (flags & kBaseDataOffset) != 0 ? base_offset
                               : (flags & kBaseIsMoof) != 0   ? moof_at
                                                              : data_end;
    if (const ChildBox* tfdt = first_child(*children, "tfdt")) {
      FieldCursor c(tfdt->body);
      // Version 1 of 'tfdt' holds a 64-bit decode time, any other version a 32-bit one.
      const bool wide = c.take(1) == 1;
      c.skip(3);
      f.decode_time = c.take(wide ? 8 : 4);
      if (!c.ok()) return std::nullopt;
    }
    std::uint64_t next = base;  // where a run without its own offset begins
    for (const ChildBox& trun : *children) {
      if (trun.type != "trun") continue;
      FieldCursor c(trun.body);
      c.skip(1);
      const auto run_flags = static_cast<std::uint32_t>(c.take(3));
      const std::uint64_t count = c.take(4);
      DataRun run;
      // A run without a data offset starts where the previous run of this 'traf' ended, or at the
      // base for the first run.
      run.start = next;
      if ((run_flags & kRunDataOffset) != 0) {
        // The data offset is signed and counted from the base, not from the previous run.
        const auto start = offset_from(base, static_cast<std::uint32_t>(c.take(4)));
        if (!start) return std::nullopt;
        run.start = *start;
      }
      if ((run_flags & kRunFirstFlags) != 0) c.skip(4);
      // The sample table must fit the box before it is walked.
      const std::size_t per_sample = 4 * (((run_flags & kRunDuration) != 0) + ((run_flags & kRunSize) != 0) +
                                          ((run_flags & kRunFlags) != 0) + ((run_flags & kRunCompositionOffset) != 0));
      // Bounds count by the bytes left before looping; e.g. 40 bytes left with duration and size
      // present (8 per sample) allows at most 5 samples. With per_sample 0 every sample uses the
      // defaults and no bytes are read.
      if (!c.ok() || (per_sample != 0 && count > c.left() / per_sample)) return std::nullopt;
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t duration = (run_flags & kRunDuration) != 0 ? c.take(4) : default_duration;
        const std::uint64_t size = (run_flags & kRunSize) != 0 ? c.take(4) : default_size;
        if ((run_flags & kRunFlags) != 0) c.skip(4);
        if ((run_flags & kRunCompositionOffset) != 0) c.skip(4);
        // Durations add up across all runs of the fragment, lengths within this run only.
        const auto total = add_checked(f.duration, duration);
        const auto length = add_checked(run.length, size);
        if (!total || !length) return std::nullopt;
        f.duration = *total;
        run.length = *length;
      }
      if (!c.ok()) return std::nullopt;
      const auto end = add_checked(run.start, run.length);
      if (!end) return std::nullopt;
      next = *end;
      f.runs.push_back(run);
    }
    // Only an explicit base that differs from the 'moof' start yields the alternative placement.
    if ((flags & kBaseDataOffset) != 0 && base != moof_at) {
      std::vector<DataRun> moved;
      for (const DataRun& run : f.runs) {
        // Each run keeps its distance from the base but is reattached to the 'moof' start; e.g.
        // base 5000, run start 5200 and moof_at 1000 give 1200.
        const std::uint64_t from_base = run.start - std::min(run.start, base);
        const auto start = run.start >= base ? add_checked(moof_at, from_base) : std::optional<std::uint64_t>();
        // If any run lies before the base or would overflow, no alternative is given at all rather
        // than a partial one.
        if (!start || !add_checked(*start, run.length)) {
          moved.clear();
          break;
        }
        moved.push_back({*start, run.length});
      }
      if (moved.size() == f.runs.size()) f.runs_from_moof = std::move(moved);
    }
    // The next 'traf' without its own base continues from here.
    data_end = next;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace media

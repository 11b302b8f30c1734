/*
 * Reads a 'moov' payload into a MovieHeader: the 'mvhd' time scale and duration, then one
 * TrackHeader per 'trak'. Each track gets its 'tkhd' ID and duration, 'mdhd' time scale, summed
 * 'stts' sample time and leading empty edits. When an 'mvex' is present it adds the 'mehd'
 * fragment duration and each track's 'trex' defaults. Tracks are read before 'mvex' because 'trex'
 * entries are matched to them by ID, and a field cut short anywhere makes the whole header none.
 */
#include "media/movie_header.hpp"

#include <limits>
#include <string_view>

#include "media/box_reader.hpp"

namespace media {
namespace {

// The all-ones 32-bit value, used both for an unknown duration and for the media time -1 of an
// empty edit.
constexpr std::uint64_t kUnknown32 = 0xFFFFFFFFULL;

// A duration field of a full box: 64 bits in version 1, 32 bits otherwise; all ones
// means "not known" and reads as none.
std::uint64_t duration_field(FieldCursor& c, bool wide) {
  const std::uint64_t v = c.take(wide ? 8 : 4);
  // An unknown duration reads as 0, the value the header types use for none.
  return v == (wide ? std::numeric_limits<std::uint64_t>::max() : kUnknown32) ? 0 : v;
}

// Sums clamp at the largest value instead of wrapping, so a huge 'stts' entry cannot turn a total
// into a small number.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The time ahead of the media: the empty edits ('elst' entries with media time -1)
// before the first edit that shows media. No edit list: none.
std::optional<std::uint64_t> leading_delay(std::span<const std::uint8_t> trak) {
  const auto elst = nested_body(trak, {"edts", "elst"});
  // No edit list gives a delay of 0, which differs from none (a list cut short).
  if (!elst) return std::uint64_t{0};
  FieldCursor c(*elst);
  const bool wide = c.take(1) == 1;
  c.skip(3);
  const std::uint64_t count = c.take(4);
  std::uint64_t delay = 0;
  // Stops at the first edit that shows media; e.g. entries (empty, 300), (empty, 200), (media 0,
  // 1000) give a delay of 500.
  for (std::uint64_t i = 0; i < count && c.ok(); ++i) {
    const std::uint64_t duration = c.take(wide ? 8 : 4);
    const std::uint64_t media_time = c.take(wide ? 8 : 4);
    // Skips the media rate of each entry.
    c.skip(4);
    const bool empty = media_time == (wide ? std::numeric_limits<std::uint64_t>::max() : kUnknown32);
    if (!empty) break;
    delay = add_saturating(delay, duration);
  }
  // Only the entries actually read are checked; anything after the first media edit is never
  // looked at.
  if (!c.ok()) return std::nullopt;
  return delay;
}

std::optional<TrackHeader> read_track(std::span<const std::uint8_t> trak) {
  TrackHeader t;
  const auto tkhd = nested_body(trak, {"tkhd"});
  const auto mdhd = nested_body(trak, {"mdia", "mdhd"});
  if (!tkhd || !mdhd) return std::nullopt;
  {
    FieldCursor c(*tkhd);
    const bool wide = c.take(1) == 1;
    // Skips the flags and the creation and modification times, 8 bytes each in version 1 and 4
    // each otherwise.
    c.skip(3 + (wide ? 16 : 8));
    t.id = static_cast<std::uint32_t>(c.take(4));
    // Skips the reserved field between the track ID and the duration.
    c.skip(4);
    t.declared = duration_field(c, wide);
    if (!c.ok()) return std::nullopt;
  }
  {
    FieldCursor c(*mdhd);
    const bool wide = c.take(1) == 1;
    c.skip(3 + (wide ? 16 : 8));
    t.timescale = static_cast<std::uint32_t>(c.take(4));
    if (!c.ok()) return std::nullopt;
  }
  // The samples the 'moov' holds itself: none in a movie whose samples all come in fragments.
  if (const auto stts = nested_body(trak, {"mdia", "minf", "stbl", "stts"})) {
    FieldCursor c(*stts);
    c.skip(4);
    const std::uint64_t entries = c.take(4);
    for (std::uint64_t i = 0; i < entries && c.ok(); ++i) {
      const std::uint64_t count = c.take(4);
      const std::uint64_t delta = c.take(4);
      // Each entry adds count × delta media units; e.g. entries (100, 1024) and (1, 512) give
      // 102912.
      t.own_duration = add_saturating(t.own_duration, mul_saturating(count, delta));
    }
    if (!c.ok()) return std::nullopt;
  }
  const auto delay = leading_delay(trak);
  if (!delay) return std::nullopt;
  t.delay = *delay;
  return t;
}

}  // namespace

// Linear search; with duplicate IDs the first track wins.
const TrackHeader* MovieHeader::track(std::uint32_t id) const {
  for (const auto& t : tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::optional<MovieHeader> read_movie_header(std::span<const std::uint8_t> moov) {
  const auto boxes = child_boxes(moov);
  if (!boxes) return std::nullopt;
  MovieHeader m;
  const ChildBox* mvhd = first_child(*boxes, "mvhd");
  if (mvhd == nullptr) return std::nullopt;
  {
    FieldCursor c(mvhd->body);
    const bool wide = c.take(1) == 1;
    c.skip(3 + (wide ? 16 : 8));
    m.timescale = static_cast<std::uint32_t>(c.take(4));
    m.declared = duration_field(c, wide);
    if (!c.ok()) return std::nullopt;
  }
  for (const ChildBox& b : *boxes) {
    if (b.type != "trak") continue;
    auto t = read_track(b.body);
    if (!t) return std::nullopt;
    m.tracks.push_back(*t);
  }
  const ChildBox* mvex = first_child(*boxes, "mvex");
  if (mvex == nullptr) return m;
  // An 'mvex' counts as announcing fragments even when it holds no entries.
  m.announces_fragments = true;
  const auto extends = child_boxes(mvex->body);
  if (!extends) return std::nullopt;
  for (const ChildBox& b : *extends) {
    // Each child gets a fresh cursor, so a child of another type reads nothing and passes the ok()
    // check.
    FieldCursor c(b.body);
    if (b.type == "mehd") {
      const bool wide = c.take(1) == 1;
      c.skip(3);
      const std::uint64_t d = duration_field(c, wide);
      // A zero or unknown 'mehd' duration leaves fragment_duration unset.
      if (d != 0) m.fragment_duration = d;
    } else if (b.type == "trex") {
      // Skips version and flags here, and after the track ID the default sample description index.
      c.skip(4);
      const auto id = static_cast<std::uint32_t>(c.take(4));
      c.skip(4);
      const auto duration = static_cast<std::uint32_t>(c.take(4));
      const auto size = static_cast<std::uint32_t>(c.take(4));
      // The 'trex' applies to every track with that ID; an ID no track has is ignored.
      for (auto& t : m.tracks) {
        if (t.id != id) continue;
        t.default_duration = duration;
        t.default_size = size;
      }
    }
    if (!c.ok()) return std::nullopt;
  }
  return m;
}

}  // namespace media

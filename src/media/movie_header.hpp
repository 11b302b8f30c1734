#pragma once
// What a movie's 'moov' declares about its length and its fragments: the movie's time
// scale and durations, whether fragments are announced ('mvex'), and per track the time
// scale, the samples the 'moov' itself holds and the fragment defaults ('trex').
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

struct TrackHeader {
  std::uint32_t id = 0;
  std::uint32_t timescale = 0;         // of its media ('mdhd')
  std::uint64_t own_duration = 0;      // the samples the 'moov' holds ('stts'), in media units
  std::uint64_t delay = 0;             // empty edits before its media, in movie units
  std::uint64_t declared = 0;          // 'tkhd' duration, in movie units; 0 = none
  std::uint32_t default_duration = 0;  // 'trex'
  std::uint32_t default_size = 0;      // 'trex'
};

struct MovieHeader {
  std::uint32_t timescale = 0;                     // 'mvhd'
  std::uint64_t declared = 0;                      // 'mvhd' duration, in movie units; 0 = none
  std::optional<std::uint64_t> fragment_duration;  // 'mehd': the whole movie, fragments included
  bool announces_fragments = false;                // an 'mvex' is present
  std::vector<TrackHeader> tracks;

  [[nodiscard]] const TrackHeader* track(std::uint32_t id) const;
};

// The payload of the 'moov' box; none when a box the answer needs is cut short or its
// children do not tile it.
[[nodiscard]] std::optional<MovieHeader> read_movie_header(std::span<const std::uint8_t> moov);

}  // namespace media

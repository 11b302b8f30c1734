#pragma once
// One movie fragment ('moof'): per track fragment, the time its samples start at and last
// for, and where in the file their media data lies.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/movie_header.hpp"

namespace media {

struct DataRun {
  std::uint64_t start = 0;  // file offset of the run's first sample
  std::uint64_t length = 0;
};

struct TrackFragment {
  std::uint32_t track = 0;
  std::optional<std::uint64_t> decode_time;  // 'tfdt'
  std::uint64_t duration = 0;                // the sum of its samples' durations, in media units
  std::vector<DataRun> runs;
  // With an explicit base offset: where the runs lie when counted from the 'moof' instead.
  // A writer that inserts an index ahead of finished fragments moves them and leaves
  // their explicit offsets behind; readers find the data from the 'moof' then.
  std::optional<std::vector<DataRun>> runs_from_moof;
};

// The track fragments of the 'moof' whose header starts at file offset `moof_at` and
// whose payload is `moof`, sample defaults taken from `movie` ('trex'). None when a box is
// cut short, names a track the movie does not have, or its data offsets run out of range.
[[nodiscard]] std::optional<std::vector<TrackFragment>> read_movie_fragment(std::span<const std::uint8_t> moof,
                                                                            std::uint64_t moof_at,
                                                                            const MovieHeader& movie);

}  // namespace media

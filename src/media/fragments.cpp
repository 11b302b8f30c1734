#include "media/fragments.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "media/box_reader.hpp"
#include "media/movie_fragment.hpp"
#include "media/movie_header.hpp"

namespace media {
namespace {

// A box read whole to look inside it. A 'sidx' holds at most 65,535 references of 12
// bytes; a 'moov' or an 'mfra' this large would describe millions of samples or fragments.
constexpr std::uint64_t kMaxReadBytes = 64U << 20;

const std::string kNoIndex =
    "fragmented movie without a fragment index ('mfra' or 'sidx'): its end cannot be confirmed";
const std::string kOnlySegments =
    "fragmented movie whose segment indexes ('sidx') cover only the fragments present: its end cannot be confirmed";
const std::string kNoFragments = "movie announces fragments ('mvex') but holds none: its end cannot be confirmed";

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string at_byte(std::string_view what, const BoxSpan& box) {
  return std::string(what) + " at byte " + std::to_string(box.offset);
}

// The payload of `box` (what follows its header); none when it is too large to check.
Result<std::optional<std::vector<std::uint8_t>>> payload(ByteSource& src, const BoxSpan& box) {
  const std::uint64_t length = box.size - box.header;
  if (length > kMaxReadBytes) return std::optional<std::vector<std::uint8_t>>();
  auto bytes = read_at(src, box.offset + box.header, static_cast<std::size_t>(length));
  if (!bytes) return base::fail(bytes.error());
  if (bytes->size() != length) return std::optional<std::vector<std::uint8_t>>();
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// Whether the 'moov' holds an 'mvex', from its children's headers alone: a plain movie's
// sample tables are not read.
Result<bool> announces_fragments(ByteSource& src, const BoxSpan& moov) {
  std::uint64_t pos = moov.offset + moov.header;
  const std::uint64_t end = moov.offset + moov.size;
  while (end - pos >= 8) {
    auto header = read_at(src, pos, 16);
    if (!header) return base::fail(header.error());
    FieldCursor c(*header);
    std::uint64_t child = c.take(4);
    const std::uint64_t type = c.take(4);
    if (child == 1) child = c.take(8);
    if (child == 0) child = end - pos;
    if (!c.ok() || child < 8 || child > end - pos) return false;
    if (type == 0x6D766578) return true;  // "mvex"
    pos += child;
  }
  return false;
}

struct Segment {
  std::uint64_t start = 0;  // the first byte it indexes
  std::vector<std::uint64_t> sizes;
};

// A segment index: the byte after it plus its first offset, then its references' sizes.
std::optional<Segment> read_sidx(const BoxSpan& box, std::span<const std::uint8_t> p) {
  FieldCursor c(p);
  const bool wide = c.take(1) != 0;
  c.skip(3 + 4 + 4 + (wide ? 8 : 4));  // flags, reference id, timescale, earliest time
  const std::uint64_t first_offset = c.take(wide ? 8 : 4);
  c.skip(2);
  const std::uint64_t count = c.take(2);
  if (!c.ok() || count > c.left() / 12) return std::nullopt;
  Segment s;
  s.start = add_saturating(box.offset + box.size, first_offset);
  for (std::uint64_t i = 0; i < count; ++i) {
    s.sizes.push_back(c.take(4) & 0x7FFFFFFFU);
    c.skip(8);  // duration, stream access point
  }
  return s;
}

struct Listing {
  std::vector<std::uint64_t> fragments;  // the 'moof' offsets its 'tfra' boxes list
  bool closes = false;                   // ends with an 'mfro' that gives the 'mfra''s own size
};

std::optional<Listing> read_mfra(const BoxSpan& box, std::span<const std::uint8_t> p) {
  const auto boxes = child_boxes(p);
  if (!boxes) return std::nullopt;
  Listing out;
  for (const ChildBox& b : *boxes) {
    FieldCursor c(b.body);
    if (b.type == "tfra") {
      const bool wide = c.take(1) != 0;
      c.skip(3 + 4);
      const std::uint64_t sizes = c.take(4);
      const std::uint64_t entries = c.take(4);
      const std::size_t field = wide ? 8 : 4;
      const std::size_t entry = 2 * field + ((sizes >> 4) & 3) + 1 + ((sizes >> 2) & 3) + 1 + (sizes & 3) + 1;
      if (!c.ok() || entries > c.left() / entry) return std::nullopt;
      for (std::uint64_t i = 0; i < entries; ++i) {
        c.skip(field);
        out.fragments.push_back(c.take(field));
        c.skip(entry - 2 * field);
      }
    } else if (b.type == "mfro") {
      c.skip(4);
      out.closes = &b == &boxes->back() && c.take(4) == box.size;
    }
    if (!c.ok()) return std::nullopt;
  }
  return out;
}

bool is_padding(const BoxSpan& box) { return box.type == "free" || box.type == "skip"; }

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

Result<std::string> fragments_problem(ByteSource& src, const BoxScan& scan, std::uint64_t size,
                                      std::optional<std::uint64_t> expected) {
  const BoxSpan* moov = nullptr;
  std::vector<const BoxSpan*> moofs;
  std::vector<const BoxSpan*> sidxs;
  std::vector<const BoxSpan*> mdats;
  const BoxSpan* mfra = nullptr;
  for (const BoxSpan& b : scan.boxes) {
    if (b.type == "moov" && moov == nullptr) moov = &b;
    if (b.type == "moof") moofs.push_back(&b);
    if (b.type == "sidx") sidxs.push_back(&b);
    if (b.type == "mdat") mdats.push_back(&b);
    if (b.type == "mfra" && mfra == nullptr) mfra = &b;
  }
  bool announced = false;
  if (moov != nullptr) {
    auto a = announces_fragments(src, *moov);
    if (!a) return base::fail(a.error());
    announced = *a;
  }
  if (moofs.empty() && sidxs.empty() && mfra == nullptr && !announced) return std::string();

  // Each fragment's header is followed by its media data before the next fragment begins.
  for (std::size_t i = 0; i < scan.boxes.size(); ++i) {
    if (scan.boxes[i].type != "moof") continue;
    bool has_data = false;
    for (std::size_t j = i + 1; j < scan.boxes.size() && scan.boxes[j].type != "moof" && !has_data; ++j) {
      has_data = scan.boxes[j].type == "mdat";
    }
    if (!has_data) {
      const auto n = static_cast<std::size_t>(std::count_if(scan.boxes.begin(),
                                                            scan.boxes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                            [](const BoxSpan& b) { return b.type == "moof"; }));
      return "fragment " + std::to_string(n) + " ('moof' at byte " + std::to_string(scan.boxes[i].offset) +
             ") has no media data ('mdat') after it";
    }
  }
  // Without its movie header there is nothing to check the fragments against; the
  // payload test names what is missing.
  if (moov == nullptr) return std::string();

  auto moov_bytes = payload(src, *moov);
  if (!moov_bytes) return base::fail(moov_bytes.error());
  const auto movie = *moov_bytes ? read_movie_header(**moov_bytes) : std::nullopt;
  if (!movie || movie->timescale == 0 ||
      std::any_of(movie->tracks.begin(), movie->tracks.end(), [](const TrackHeader& t) { return t.timescale == 0; })) {
    return "movie header ('moov') at byte " + std::to_string(moov->offset) + " cannot be read";
  }

  // Every fragment's samples: their data inside a media data box, their durations added
  // to their track's.
  std::map<std::uint32_t, std::uint64_t> reached;  // per track, in its media units
  for (const auto& t : movie->tracks) reached[t.id] = t.own_duration;
  for (std::size_t i = 0; i < moofs.size(); ++i) {
    const BoxSpan& moof = *moofs[i];
    const std::string name =
        "fragment " + std::to_string(i + 1) + " ('moof' at byte " + std::to_string(moof.offset) + ")";
    auto bytes = payload(src, moof);
    if (!bytes) return base::fail(bytes.error());
    const auto fragment = *bytes ? read_movie_fragment(**bytes, moof.offset, *movie) : std::nullopt;
    if (!fragment) return name + " cannot be read";
    const auto held = [&](const std::vector<DataRun>& runs) {
      return std::all_of(runs.begin(), runs.end(), [&](const DataRun& run) {
        return run.length == 0 || std::any_of(mdats.begin(), mdats.end(), [&](const BoxSpan* m) {
                 const std::uint64_t data = m->offset + m->header;
                 const std::uint64_t end = m->offset + m->size;
                 return run.start >= data && run.start <= end && run.length <= end - run.start;
               });
      });
    };
    for (const TrackFragment& f : *fragment) {
      if (!held(f.runs) && !(f.runs_from_moof && held(*f.runs_from_moof))) {
        return name + " points at media data the file does not hold";
      }
      std::uint64_t& track_end = reached[f.track];
      const std::uint64_t start = f.decode_time.value_or(track_end);
      track_end = std::max(track_end, add_saturating(start, f.duration));
    }
  }

  // Every segment index points at boxes the file holds, from the box it names first to
  // the end of its last reference.
  std::vector<std::uint64_t> starts;
  for (const BoxSpan& b : scan.boxes) starts.push_back(b.offset);
  starts.push_back(size);
  for (const BoxSpan* sidx : sidxs) {
    auto bytes = payload(src, *sidx);
    if (!bytes) return base::fail(bytes.error());
    const auto segment = *bytes ? read_sidx(*sidx, **bytes) : std::nullopt;
    if (!segment) return "segment index ('sidx') at byte " + std::to_string(sidx->offset) + " cannot be read";
    std::uint64_t at = segment->start;
    bool on_boxes = std::binary_search(starts.begin(), starts.end(), at);
    for (const std::uint64_t part : segment->sizes) {
      at = add_saturating(at, part);
      on_boxes = on_boxes && (at > size || std::binary_search(starts.begin(), starts.end(), at));
    }
    if (at > size) {
      return "segment index ('sidx') counts fragments up to byte " + std::to_string(at) + ", the file ends at " +
             std::to_string(size);
    }
    if (!on_boxes) return at_byte("segment index ('sidx')", *sidx) + " points inside a box";
  }

  // A fragment index lists fragments the file holds; one that closes the file (its 'mfro'
  // gives its size, and only padding follows it) was written after the last fragment.
  bool index_closes = false;
  if (mfra != nullptr) {
    auto bytes = payload(src, *mfra);
    if (!bytes) return base::fail(bytes.error());
    const auto listed = *bytes ? read_mfra(*mfra, **bytes) : std::nullopt;
    if (!listed) return "fragment index ('mfra') at byte " + std::to_string(mfra->offset) + " cannot be read";
    for (const std::uint64_t at : listed->fragments) {
      if (std::none_of(moofs.begin(), moofs.end(), [&](const BoxSpan* m) { return m->offset == at; })) {
        return "fragment index ('mfra') lists a fragment at byte " + std::to_string(at) +
               " that the file does not hold";
      }
    }
    const auto after = std::find_if(scan.boxes.begin(), scan.boxes.end(), [&](const BoxSpan& b) { return &b == mfra; });
    index_closes = listed->closes && std::all_of(after + 1, scan.boxes.end(), is_padding);
  }

  // The length the movie declares: for the whole movie ('mehd'), else the movie header's
  // or, without one, its longest track's. The fragments must reach it.
  const double movie_scale = movie->timescale;
  std::uint64_t declared = movie->fragment_duration.value_or(movie->declared);
  if (declared == 0) {
    for (const auto& t : movie->tracks) declared = std::max(declared, t.declared);
  }
  double reach = 0;      // the longest track, fragments included, in seconds
  double own_reach = 0;  // the same for the samples the 'moov' holds itself
  double tolerance = 2.0 / movie_scale;
  for (const auto& t : movie->tracks) {
    const double delay = static_cast<double>(t.delay) / movie_scale;
    reach = std::max(reach, delay + static_cast<double>(reached[t.id]) / t.timescale);
    own_reach = std::max(own_reach, delay + static_cast<double>(t.own_duration) / t.timescale);
    tolerance += 2.0 / t.timescale;
  }
  const double declared_s = static_cast<double>(declared) / movie_scale;
  if (declared != 0 && reach + tolerance < declared_s) {
    return "the fragments end at " + seconds(reach) + " s of the " + seconds(declared_s) + " s the movie declares";
  }
  // A duration counts as the whole movie's when the 'mehd' gives it, or when it is longer
  // than what the 'moov' holds itself (a writer that knew the fragments).
  const bool whole_length_known =
      movie->fragment_duration.has_value() || (declared != 0 && declared_s > own_reach + tolerance);
  if (whole_length_known || index_closes || (expected && *expected == size)) return std::string();
  if (moofs.empty()) return kNoFragments;
  return sidxs.empty() && mfra == nullptr ? kNoIndex : kOnlySegments;
}

}  // namespace media

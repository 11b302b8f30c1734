#include "media/fragments.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace media {
namespace {

// An index box is read whole; a 'sidx' holds at most 65,535 references of 12 bytes, and
// an 'mfra' of this size would list millions of fragments.
constexpr std::uint64_t kMaxIndexBytes = 64U << 20;

std::uint64_t big_endian(std::span<const std::uint8_t> p, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[at + i];
  return v;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

const BoxSpan* first_of(const BoxScan& scan, std::string_view type) {
  const auto it = std::find_if(scan.boxes.begin(), scan.boxes.end(), [&](const BoxSpan& b) { return b.type == type; });
  return it == scan.boxes.end() ? nullptr : &*it;
}

// The payload of `box` (what follows its header); none when it is too large to check.
Result<std::optional<std::vector<std::uint8_t>>> payload(ByteSource& src, const BoxSpan& box) {
  const std::uint64_t length = box.size - box.header;
  if (length > kMaxIndexBytes) return std::optional<std::vector<std::uint8_t>>();
  auto bytes = read_at(src, box.offset + box.header, static_cast<std::size_t>(length));
  if (!bytes) return base::fail(bytes.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// The byte where the fragments a segment index counts end: the first byte after the
// 'sidx', plus its first offset, plus the sizes of its references. None when the box
// is too short for what it declares.
std::optional<std::uint64_t> sidx_end(const BoxSpan& box, std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  const bool wide = p[0] != 0;
  const std::size_t field = wide ? 8 : 4;
  // version and flags, reference id, timescale, earliest time, first offset, reserved, count
  const std::size_t fixed = 4 + 4 + 4 + 2 * field + 2 + 2;
  if (p.size() < fixed) return std::nullopt;
  const std::uint64_t first_offset = big_endian(p, 12 + field, field);
  const std::uint64_t count = big_endian(p, fixed - 2, 2);
  if (p.size() < fixed + count * 12) return std::nullopt;
  std::uint64_t end = add_saturating(box.offset + box.size, first_offset);
  for (std::uint64_t i = 0; i < count; ++i) {
    end = add_saturating(end, big_endian(p, fixed + i * 12, 4) & 0x7FFFFFFFU);
  }
  return end;
}

// The 'moof' offsets the 'tfra' boxes inside an 'mfra' payload list; none when a box in
// it is cut short.
std::optional<std::vector<std::uint64_t>> listed_fragments(std::span<const std::uint8_t> p) {
  std::vector<std::uint64_t> offsets;
  std::size_t pos = 0;
  while (pos + 8 <= p.size()) {
    std::uint64_t child = big_endian(p, pos, 4);
    std::size_t header = 8;
    if (child == 1) {
      if (pos + 16 > p.size()) return std::nullopt;
      child = big_endian(p, pos + 8, 8);
      header = 16;
    } else if (child == 0) {
      child = p.size() - pos;
    }
    if (child < header || child > p.size() - pos) return std::nullopt;
    const auto body = p.subspan(pos + header, static_cast<std::size_t>(child) - header);
    if (std::string_view(reinterpret_cast<const char*>(p.data() + pos + 4), 4) == "tfra") {
      if (body.size() < 16) return std::nullopt;
      const std::size_t field = body[0] != 0 ? 8 : 4;
      const std::uint64_t sizes = big_endian(body, 8, 4);
      const std::size_t rest = ((sizes >> 4) & 3) + 1 + ((sizes >> 2) & 3) + 1 + (sizes & 3) + 1;
      const std::uint64_t entries = big_endian(body, 12, 4);
      const std::size_t entry = 2 * field + rest;
      if (entries > (body.size() - 16) / entry) return std::nullopt;
      for (std::uint64_t i = 0; i < entries; ++i) {
        offsets.push_back(big_endian(body, 16 + static_cast<std::size_t>(i) * entry + field, field));
      }
    }
    pos += static_cast<std::size_t>(child);
  }
  if (pos != p.size()) return std::nullopt;
  return offsets;
}

}  // namespace

Result<std::string> fragments_problem(ByteSource& src, const BoxScan& scan, std::uint64_t size) {
  std::vector<std::uint64_t> fragments;
  for (std::size_t i = 0; i < scan.boxes.size(); ++i) {
    if (scan.boxes[i].type != "moof") continue;
    fragments.push_back(scan.boxes[i].offset);
    bool has_data = false;
    for (std::size_t j = i + 1; j < scan.boxes.size() && scan.boxes[j].type != "moof" && !has_data; ++j) {
      has_data = scan.boxes[j].type == "mdat";
    }
    if (!has_data) {
      return "fragment " + std::to_string(fragments.size()) + " ('moof' at byte " +
             std::to_string(scan.boxes[i].offset) + ") has no media data ('mdat') after it";
    }
  }
  const BoxSpan* sidx = first_of(scan, "sidx");
  const BoxSpan* mfra = first_of(scan, "mfra");
  if (fragments.empty() && sidx == nullptr) return std::string();
  if (!fragments.empty() && sidx == nullptr && mfra == nullptr) {
    return "fragmented movie without a fragment index ('mfra' or 'sidx'): its end cannot be confirmed";
  }
  if (sidx != nullptr) {
    auto bytes = payload(src, *sidx);
    if (!bytes) return base::fail(bytes.error());
    const auto end = *bytes ? sidx_end(*sidx, **bytes) : std::nullopt;
    if (!end) return "segment index ('sidx') at byte " + std::to_string(sidx->offset) + " cannot be read";
    if (*end > size) {
      return "segment index ('sidx') counts fragments up to byte " + std::to_string(*end) + ", the file ends at " +
             std::to_string(size);
    }
  }
  if (mfra != nullptr) {
    auto bytes = payload(src, *mfra);
    if (!bytes) return base::fail(bytes.error());
    const auto listed = *bytes ? listed_fragments(**bytes) : std::nullopt;
    if (!listed) return "fragment index ('mfra') at byte " + std::to_string(mfra->offset) + " cannot be read";
    for (const std::uint64_t at : *listed) {
      if (std::find(fragments.begin(), fragments.end(), at) == fragments.end()) {
        return "fragment index ('mfra') lists a fragment at byte " + std::to_string(at) +
               " that the file does not hold";
      }
    }
  }
  return std::string();
}

}  // namespace media

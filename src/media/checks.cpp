/*
 * Recognises a file's kind from its first bytes, picks the ISO format word from the brand, and
 * runs the completeness test for that kind. The answer is a format word and a problem, "" when the
 * file is whole. A failed read comes back as the error, not as a problem. ISO files go through
 * three tests in order: the top-level tiling, then the fragments, then the required payload boxes.
 * The first one that finds a problem gives the answer.
 */
#include "media/checks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.hpp"
#include "media/fragments.hpp"
#include "media/iso_boxes.hpp"
#include "media/walks.hpp"

namespace media {
namespace {

// The length test keeps the comparison inside `head`. Each char is compared as a byte, so literal
// bytes above 0x7F match.
bool starts(std::span<const std::uint8_t> head, std::size_t at, std::string_view bytes) {
  if (head.size() < at + bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool has_box(const BoxScan& scan, std::string_view type) {
  return std::find(scan.box_types.begin(), scan.box_types.end(), type) != scan.box_types.end();
}

// Beyond a complete tiling, a file needs its payload: the media data, plus the movie
// header for movies and the item metadata for still images. Answers what is missing, ""
// when nothing is.
std::string missing_payload(const BoxScan& scan, std::string_view format) {
  // A movie needs 'moov' alongside 'mdat'. Any other ISO format, the still images, needs 'meta'.
  const bool movie = format == "mp4" || format == "mov";
  const bool data = has_box(scan, "mdat");
  const bool header = has_box(scan, movie ? "moov" : "meta");
  // When both boxes are missing, one message names neither box.
  if (!data && !header) return "no media payload box present";
  if (!data) return "no media data box ('mdat') present";
  if (!header) return movie ? "no movie header box ('moov') present" : "no item metadata box ('meta') present";
  return "";
}

// Compared with the file's last eight bytes, so any bytes after them make a PNG count as cut.
constexpr std::array<std::uint8_t, 8> kPngEnd{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

}  // namespace

Kind sniff(std::span<const std::uint8_t> head) {
  // Three bytes is the shortest signature. The longer rows fail on their own through `starts`.
  if (head.size() < 3) return Kind::none;
  if (starts(head, 0, "\xFF\xD8\xFF")) return Kind::jpeg;
  if (starts(head, 0, "\x89PNG\r\n\x1A\n")) return Kind::png;
  if (starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a")) return Kind::gif;
  // The size of the RIFF chunk sits in bytes 4-7, between the two tags.
  if (head.size() >= 12 && starts(head, 0, "RIFF") && starts(head, 8, "WEBP")) return Kind::webp;
  // Bytes 0-3 of an ISO file are the first box's size, so its type starts at byte 4.
  if (starts(head, 4, "ftyp")) return Kind::iso;
  return Kind::none;
}

std::string iso_format(std::span<const std::uint8_t> head) {
  // Up to four brand bytes from offset 8. A 10-byte head yields two, and an empty or unmatched
  // brand falls through to "mp4".
  const auto brand_bytes =
      head.size() > 8 ? head.subspan(8, std::min<std::size_t>(4, head.size() - 8)) : std::span<const std::uint8_t>();
  const std::string brand =
      base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(brand_bytes.data()), brand_bytes.size()));
  if (brand.starts_with("hei") || brand.starts_with("mif")) return "heic";
  if (brand.size() >= 4 && (brand.starts_with("avif") || brand.starts_with("avis"))) return "avif";
  if (brand.starts_with("qt")) return "mov";
  return "mp4";
}

Result<Completeness> check_completeness(ByteSource& src, std::uint64_t size, Kind kind,
                                        std::span<const std::uint8_t> head, std::optional<std::uint64_t> expected) {
  switch (kind) {
    case Kind::jpeg: {
      auto whole = jpeg_complete(src, size);
      if (!whole) return base::fail(whole.error());
      return Completeness{"jpeg", *whole ? "" : "no end-of-image marker: the download stopped early"};
    }
    case Kind::png: {
      auto whole = ends_with(src, size, kPngEnd);
      if (!whole) return base::fail(whole.error());
      return Completeness{"png", *whole ? "" : "missing IEND chunk: the download stopped early"};
    }
    case Kind::gif: {
      auto whole = gif_complete(src, size);
      if (!whole) return base::fail(whole.error());
      // The trailer must end the walk of the blocks; a last byte of 3B alone proves nothing.
      return Completeness{"gif", *whole ? "" : "missing trailer byte"};
    }
    case Kind::webp: {
      // Little-endian size from bytes 4-7, plus 8 for the tag and the size field. A stored 4096
      // declares 4104. Any mismatch counts, including bytes beyond the declared end. The head must
      // hold at least 8 bytes.
      const std::uint64_t declared =
          (static_cast<std::uint64_t>(head[4]) | static_cast<std::uint64_t>(head[5]) << 8 |
           static_cast<std::uint64_t>(head[6]) << 16 | static_cast<std::uint64_t>(head[7]) << 24) +
          8;
      if (declared == size) return Completeness{"webp", ""};
      return Completeness{
          "webp", "RIFF header declares " + std::to_string(declared) + " bytes, file holds " + std::to_string(size)};
    }
    case Kind::iso: {
      std::string format = iso_format(head);
      auto scan = scan_iso_boxes(src, size);
      if (!scan) return base::fail(scan.error());
      // The fragment and payload tests run only on a complete tiling.
      if (!scan->complete) return Completeness{std::move(format), scan->problem};
      // A fragment without its media data names the fragment, before the payload test
      // sees no media data at all.
      auto fragments = fragments_problem(src, *scan, size, expected);
      if (!fragments) return base::fail(fragments.error());
      if (!fragments->empty()) return Completeness{std::move(format), std::move(*fragments)};
      // "" from missing_payload leaves the file whole.
      std::string missing = missing_payload(*scan, format);
      return Completeness{std::move(format), std::move(missing)};
    }
    case Kind::none:
      break;
  }
  return Completeness{"unknown", "not a recognised image or video format"};
}

}  // namespace media

/*
 * Walks the top-level boxes of an ISO base media file from offset 0. It reads each 8-byte header,
 * or a 16-byte one when the 32-bit size is 1, through read_at and steps on by the declared size
 * until the offsets land exactly on the file size. Each box that fits is recorded in file order. A
 * read error becomes a failure, while a cut-short header, an impossible size or an overrunning box
 * returns the boxes found so far, marked incomplete with a problem text.
 */
#include "media/iso_boxes.hpp"

#include <limits>

#include "base/counted.hpp"
#include "base/utf8.hpp"

namespace media {
namespace {

// Reads n bytes as an unsigned big-endian number; n of 4 or 8 fits the result.
std::uint64_t big_endian(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Keeps the boxes scanned so far and marks the scan incomplete with the reason.
BoxScan incomplete(BoxScan scan, std::string problem) {
  scan.problem = std::move(problem);
  scan.complete = false;
  return scan;
}

}  // namespace

Result<BoxScan> scan_iso_boxes(ByteSource& src, std::uint64_t size) {
  BoxScan scan;
  std::uint64_t pos = 0;
  // The loop ends only when the boxes tile exactly to size; with size 0 it never runs and the
  // empty scan is complete.
  while (pos != size) {
    if (size - pos < 8)
      return incomplete(std::move(scan), "stray " + base::counted(size - pos, "byte", "bytes") + " after the last box");
    auto header = read_at(src, pos, 8);
    if (!header) return base::fail(header.error());
    // read_at may answer fewer bytes than asked when the source ends early.
    if (header->size() < 8) return incomplete(std::move(scan), "file ended inside a box header");
    std::uint64_t box_size = big_endian(header->data(), 4);
    std::uint64_t header_size = 8;
    const std::string type = base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(header->data() + 4), 4));
    if (box_size == 1) {
      auto large = read_at(src, pos + 8, 8);
      if (!large) return base::fail(large.error());
      if (large->size() < 8) return incomplete(std::move(scan), "file ended inside a 64-bit box header");
      box_size = big_endian(large->data(), 8);
      // A 64-bit size counts its own 16-byte header, so any value below 16 cannot describe a real
      // box.
      if (box_size < 16) return incomplete(std::move(scan), "box '" + type + "' declares an impossible size");
      header_size = 16;
    } else if (box_size == 0) {
      // Size 0 means the box runs to the end of the file, so it is recorded with the remaining
      // bytes and the scan stops as complete.
      scan.box_types.push_back(type);
      scan.boxes.push_back({type, pos, size - pos, 8});
      scan.complete = true;
      return scan;
    } else if (box_size < 8) {
      return incomplete(std::move(scan), "box '" + type + "' declares an impossible size");
    }
    // The type is noted before the fit check, so box_types can name an overrunning box that boxes
    // leaves out.
    scan.box_types.push_back(type);
    // Saturates instead of wrapping, so a huge 64-bit size still compares greater than size.
    const std::uint64_t end = box_size > std::numeric_limits<std::uint64_t>::max() - pos
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : pos + box_size;
    if (end > size) {
      return incomplete(std::move(scan), "box '" + type + "' claims " + std::to_string(box_size) + " bytes but only " +
                                             std::to_string(size - pos) + " remain");
    }
    scan.boxes.push_back({type, pos, box_size, header_size});
    pos = end;
  }
  scan.complete = true;
  return scan;
}

}  // namespace media

#include "media/walks.hpp"

namespace media {
namespace {

// Skips a colour table when the packed field announces one.
Result<bool> skip_colour_table(ForwardReader& r, int packed) {
  if ((packed & 0x80) == 0) return true;
  return r.skip(3ULL << ((packed & 0x07) + 1));
}

// Data sub-blocks up to and including the zero-length terminator.
Result<bool> skip_sub_blocks(ForwardReader& r) {
  for (;;) {
    auto n = r.next();
    if (!n) return base::fail(n.error());
    if (*n < 0) return false;
    if (*n == 0) return true;
    auto skipped = r.skip(static_cast<std::uint64_t>(*n));
    if (!skipped || !*skipped) return skipped;
  }
}

}  // namespace

Result<bool> gif_complete(ByteSource& src, std::uint64_t size) {
  ForwardReader r(src, size, 65536);
  // Signature and version (6), screen width and height (4): the packed field follows.
  auto skipped = r.skip(10);
  if (!skipped || !*skipped) return skipped;
  auto packed = r.next();
  if (!packed) return base::fail(packed.error());
  if (*packed < 0) return false;
  skipped = r.skip(2);  // background colour index, aspect ratio
  if (!skipped || !*skipped) return skipped;
  skipped = skip_colour_table(r, *packed);
  if (!skipped || !*skipped) return skipped;

  for (;;) {
    auto block = r.next();
    if (!block) return base::fail(block.error());
    switch (*block) {
      case 0x3B:
        return r.pos() == size;
      case 0x21: {  // extension: its label, then sub-blocks
        auto label = r.next();
        if (!label) return base::fail(label.error());
        if (*label < 0) return false;
        auto done = skip_sub_blocks(r);
        if (!done || !*done) return done;
        break;
      }
      case 0x2C: {  // image: position and size (8), packed field, table, LZW code size, data
        skipped = r.skip(8);
        if (!skipped || !*skipped) return skipped;
        auto image_packed = r.next();
        if (!image_packed) return base::fail(image_packed.error());
        if (*image_packed < 0) return false;
        skipped = skip_colour_table(r, *image_packed);
        if (!skipped || !*skipped) return skipped;
        auto code_size = r.next();
        if (!code_size) return base::fail(code_size.error());
        if (*code_size < 0) return false;
        auto done = skip_sub_blocks(r);
        if (!done || !*done) return done;
        break;
      }
      default:
        return false;  // the end of the data, or a block that is no GIF block
    }
  }
}

}  // namespace media

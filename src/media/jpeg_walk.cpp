#include "media/walks.hpp"

namespace media {
namespace {

constexpr int kEnd = -1;

bool is_restart(int m) { return m >= 0xD0 && m <= 0xD7; }

// The marker code after an FF already taken, fill bytes (more FFs) passed over.
Result<int> marker_code(ForwardReader& r) {
  for (;;) {
    auto c = r.next();
    if (!c || *c != 0xFF) return c;
  }
}

// Entropy-coded data of one scan: runs to the first FF that is neither a stuffed zero nor
// a restart marker. Answers that marker's code, or kEnd when the data runs out.
Result<int> past_entropy_data(ForwardReader& r) {
  for (;;) {
    auto found = r.seek_byte(0xFF);
    if (!found) return base::fail(found.error());
    if (!*found) return kEnd;
    (void)r.next();  // the FF itself
    auto code = marker_code(r);
    if (!code) return code;
    if (*code == kEnd) return kEnd;
    if (*code == 0x00 || is_restart(*code)) continue;
    return code;
  }
}

}  // namespace

Result<bool> jpeg_complete(ByteSource& src, std::uint64_t size, std::size_t chunk) {
  ForwardReader r(src, size, chunk);
  auto b0 = r.next();
  if (!b0) return base::fail(b0.error());
  auto b1 = r.next();
  if (!b1) return base::fail(b1.error());
  if (*b0 != 0xFF || *b1 != 0xD8) return false;

  std::uint64_t scans = 0;
  int pending = kEnd;  // a marker code met at the end of a scan, not yet handled
  for (;;) {
    int code = pending;
    pending = kEnd;
    if (code == kEnd) {
      auto ff = r.next();
      if (!ff) return base::fail(ff.error());
      if (*ff != 0xFF) return false;  // the end, or bytes where a marker belongs
      auto c = marker_code(r);
      if (!c) return base::fail(c.error());
      if (*c == kEnd) return false;
      code = *c;
    }
    if (code == 0xD9) return scans > 0;
    if (code == 0xD8 || code == 0x00) return false;
    if (code == 0x01 || is_restart(code)) continue;  // markers without a length

    auto hi = r.next();
    if (!hi) return base::fail(hi.error());
    auto lo = r.next();
    if (!lo) return base::fail(lo.error());
    if (*hi == kEnd || *lo == kEnd) return false;
    const auto length = static_cast<std::uint64_t>((*hi << 8) | *lo);
    if (length < 2) return false;
    auto skipped = r.skip(length - 2);
    if (!skipped) return base::fail(skipped.error());
    if (!*skipped) return false;

    if (code == 0xDA) {
      ++scans;
      auto after = past_entropy_data(r);
      if (!after) return base::fail(after.error());
      if (*after == kEnd) return false;
      pending = *after;
    }
  }
}

}  // namespace media

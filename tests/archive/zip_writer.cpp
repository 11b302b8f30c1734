/*
 * Builds zip archive bytes field by field from ZipItem descriptions for the reader's tests, and
 * makes the compressed payloads and test data those items carry. build_zip writes each item's
 * local header and data straight into the output while collecting its central record in a second
 * string, then appends the directory and the end records. write_zip saves those bytes to a file.
 * Each declared CRC, size and offset defaults to the true value but can be overridden, so a lying
 * archive is built as easily as a sound one.
 */
#include "archive/zip_writer.hpp"

#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "support/le_bytes.hpp"

namespace testing_support {

std::uint32_t crc32_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string unicode_path_field(const std::string& stored_bytes, const std::string& utf8_name) {
  std::string f;
  put16(f, 0x7075);
  // The length counts the version byte and the 4-byte CRC, hence 5 plus the name. The CRC binds
  // the field to the stored name bytes, which lets the reader reject a field written for other
  // bytes.
  put16(f, 5 + utf8_name.size());
  f += '\x01';
  put32(f, crc32_of(stored_bytes));
  return f + utf8_name;
}

ZipItem stored(std::string name, std::string contents) {
  ZipItem z;
  z.name = std::move(name);
  z.data = std::move(contents);
  return z;
}

std::string build_zip(const std::vector<ZipItem>& items, bool zip64_end) {
  std::string out, central;
  for (const ZipItem& z : items) {
    // Only a stored item may leave plain empty, falling back to its data. For stored("a.txt",
    // "aaaa") the CRC and size come from "aaaa", giving size 4. Any other method needs plain set.
    const std::string& plain = z.plain.empty() && z.method == 0 ? z.data : z.plain;
    const std::uint32_t crc = z.crc.value_or(crc32_of(plain));
    const std::uint64_t size = z.size.value_or(plain.size());
    // The default offset is where this local header starts, the output's length before the item is
    // appended. A central_only item writes nothing, so tests give it an explicit offset.
    const std::uint64_t offset = z.offset.value_or(out.size());
    std::string z64;
    // Zip64 extra field, id 1 and length 24, holds three 8-byte values: size, compressed size and
    // offset. The 32-bit fields then hold 0xFFFFFFFF, which sends the reader to it.
    if (z.zip64) {
      put16(z64, 1);
      put16(z64, 24);
      put64(z64, size);
      put64(z64, z.data.size());
      put64(z64, offset);
    }
    const std::uint64_t csize32 = z.zip64 ? 0xFFFFFFFF : z.data.size();
    const std::uint64_t size32 = z.zip64 ? 0xFFFFFFFF : size;
    if (!z.central_only) {
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, z.flags);
      put16(out, z.method);
      put32(out, 0x00210000);
      put32(out, crc);
      put32(out, csize32);
      put32(out, size32);
      put16(out, z.name.size());
      // The local extra length is zero, so the Zip64 and central_extra fields appear only in the
      // central record.
      put16(out, 0);
      out += z.name;
      out += z.data;
    }
    const std::string extra = z64 + z.central_extra;
    put32(central, 0x02014b50);
    put16(central, 0x031E);
    put16(central, 20);
    put16(central, z.flags);
    put16(central, z.method);
    put32(central, 0x00210000);
    put32(central, crc);
    put32(central, csize32);
    put32(central, size32);
    put16(central, z.name.size());
    put16(central, extra.size());
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, z.external_attrs);
    put32(central, z.zip64 ? 0xFFFFFFFF : offset);
    central += z.name;
    central += extra;
  }
  const std::uint64_t cd_offset = out.size();
  out += central;
  // The Zip64 end record's size, 44, counts the bytes after its size field. The locator that
  // follows points back at end64.
  if (zip64_end) {
    const std::uint64_t end64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, items.size());
    put64(out, items.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64);
    put32(out, 1);
  }
  // Under zip64_end the classic counts, directory size and offset are all-ones markers, so a
  // reader must use the Zip64 record.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64_end ? 0xFFFF : items.size());
  put16(out, zip64_end ? 0xFFFF : items.size());
  put32(out, zip64_end ? 0xFFFFFFFF : central.size());
  put32(out, zip64_end ? 0xFFFFFFFF : cd_offset);
  put16(out, 0);
  return out;
}

std::string write_zip(const std::string& path, const std::vector<ZipItem>& items, bool zip64_end) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = build_zip(items, zip64_end);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string deflate_raw(const std::string& plain, int level) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer. deflateBound sizes the
  // output so one Z_FINISH call completes.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zstd_frames(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    std::string frame(ZSTD_compressBound(p.size()), '\0');
    // Each part becomes its own level-3 frame, and the frames are concatenated.
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), p.data(), p.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    frame.resize(n);
    out += frame;
  }
  return out;
}

std::string varied_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    const unsigned kind = rng() % 4;
    const std::size_t len = 1 + rng() % 3000;
    // The first 70000 bytes are always random. This gives later copies a full 64 KiB window to
    // reach back into.
    if (kind == 0 || out.size() < 70000) {
      for (std::size_t i = 0; i < len; ++i) out += static_cast<char>(rng());
    } else if (kind == 1) {
      for (std::size_t i = 0; i < len; ++i) out += "the quick brown fox "[i % 20];
    } else {
      // A copy from up to 64 KiB back: far matches only Deflate64 can reach in one step.
      const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 65536);
      const std::size_t from = out.size() - back;
      // When len exceeds back, the copy reads bytes it just appended and repeats a run.
      for (std::size_t i = 0; i < len; ++i) out += out[from + i];
    }
  }
  // The last run may pass size by up to 2999 bytes, so it is trimmed here.
  out.resize(size);
  return out;
}

}  // namespace testing_support

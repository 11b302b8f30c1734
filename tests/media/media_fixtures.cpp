/*
 * Builds the test media: run executes a shell line and turns a non-zero status into a test failure
 * plus an exception, the make_ helpers chain ImageMagick, cjpeg, cwebp and exiftool off one seeded
 * noise PPM, and box, be and ftyp assemble ISO base media boxes byte by byte. fragmented_mp4
 * stacks those boxes into a fragmented movie and records where each 'moof' starts, so tests can
 * cut it exactly between fragments or rebuild its index with mfra_box. read and write move whole
 * files as raw bytes.
 */
#include "media_fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace media_fixtures {

void run(const std::string& command) {
  int status = 0;
  // Standard error is folded into the captured output so the failure message shows what the tool
  // printed; the exception stops the caller from going on with a file that was never made.
  const auto out = testing_support::run_capture(command + " 2>&1", &status);
  if (status != 0) {
    ADD_FAILURE() << command << " failed: " << out;
    throw std::runtime_error("fixture command failed");
  }
}

std::string make_ppm(const std::string& dir, int width, int height) {
  const std::string path = dir + "/noise-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm";
  // The fixed seed gives the same picture on every run, so cut lengths taken from its size repeat;
  // each size gets its own name, e.g. noise-80x60.ppm beside noise-320x240.ppm.
  run("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
      " gradient:red-blue -seed 7 -attenuate 0.6 +noise Gaussian '" + path + "'");
  return path;
}

std::string make_jpeg(const std::string& dir, const std::string& name, const std::string& cjpeg_options) {
  const std::string path = dir + "/" + name;
  run("cjpeg " + cjpeg_options + " -outfile '" + path + "' '" + make_ppm(dir) + "'");
  return path;
}

std::string make_png(const std::string& dir) {
  const std::string path = dir + "/picture.png";
  run("convert '" + make_ppm(dir) + "' '" + path + "'");
  return path;
}

std::string make_gif(const std::string& dir) {
  const std::string path = dir + "/picture.gif";
  run("convert '" + make_ppm(dir) + "' -colors 64 '" + path + "'");
  return path;
}

std::string make_webp(const std::string& dir) {
  const std::string path = dir + "/picture.webp";
  run("cwebp -quiet '" + make_png(dir) + "' -o '" + path + "'");
  return path;
}

std::string make_jpeg_with_thumbnail(const std::string& dir) {
  const std::string thumb = dir + "/thumb.jpg";
  run("cjpeg -outfile '" + thumb + "' '" + make_ppm(dir, 80, 60) + "'");
  const std::string path = make_jpeg(dir, "with-thumbnail.jpg", "-quality 90");
  // The thumbnail is written into the main JPEG's EXIF block in place, so the returned file holds
  // two FF D9 markers, the thumbnail's well before the end.
  run("exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb + "' '" + path + "'");
  return path;
}

std::string box(std::string_view type, std::string_view payload) {
  // The size counts the 8 header bytes: type ftyp with payload mp42 gives 12, written as 00 00 00
  // 0C.
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  out += type;
  out += payload;
  return out;
}

std::string ftyp(std::string_view brand) {
  std::string payload(brand);
  payload += std::string("\0\0\0\0", 4);
  payload += brand;
  return box("ftyp", payload);
}

std::string be(std::uint64_t value, int bytes) {
  std::string out;
  // Only the low `bytes` bytes of value are kept, most significant first: be(0x0102, 2) gives 01
  // 02, be(0x0102, 1) gives just 02.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

std::string mfra_box(const std::vector<std::size_t>& starts) {
  // tfra version 0: track 1, one-byte traf/trun/sample numbers, then time and moof offset.
  std::string tfra = be(0, 4) + be(1, 4) + be(0, 4) + be(starts.size(), 4);
  for (std::size_t i = 0; i < starts.size(); ++i) tfra += be(i * 1000, 4) + be(starts[i], 4) + "\1\1\1";
  const std::string inner = box("tfra", tfra);
  // The mfro's last field is the size of the whole 'mfra': its 8-byte header, the tfra, and the
  // 16-byte mfro itself.
  return box("mfra", inner + box("mfro", be(0, 4) + be(8 + inner.size() + 16, 4)));
}

Fragmented fragmented_mp4(int fragments, bool sidx, bool mfra, bool declare) {
  // One track at 1000 units a second, every fragment one sample of one second.
  const std::string mvhd = box("mvhd", be(0, 12) + be(1000, 4) + be(0, 4) + std::string(80, '\0'));
  const std::string tkhd = box("tkhd", be(3, 4) + be(0, 8) + be(1, 4) + be(0, 8) + std::string(60, '\0'));
  const std::string mdhd = box("mdhd", be(0, 12) + be(1000, 4) + be(0, 4) + be(0, 4));
  const std::string trak = box("trak", tkhd + box("mdia", mdhd));
  std::string mvex = box("trex", be(0, 4) + be(1, 4) + be(1, 4) + be(1000, 4) + be(0, 4) + be(0, 4));
  // The mehd's duration is the fragment count in seconds at the 1000 timescale: 4 fragments
  // declare 4000, read back as 4.000 s.
  if (declare) mvex = box("mehd", be(0, 4) + be(static_cast<std::uint64_t>(fragments) * 1000, 4)) + mvex;
  std::vector<std::string> pairs;
  for (int i = 0; i < fragments; ++i) {
    const std::size_t data = 500 + static_cast<std::size_t>(i) * 37;
    // tfhd: the data offset counts from the 'moof'; trun: a data offset and one sample size.
    const std::string tfhd = box("tfhd", be(0x020000, 4) + be(1, 4));
    const std::string tfdt = box("tfdt", be(0x01000000, 4) + be(static_cast<std::uint64_t>(i) * 1000, 8));
    const auto traf_with = [&](std::uint64_t offset) {
      return box("traf", tfhd + tfdt + box("trun", be(0x000201, 4) + be(1, 4) + be(offset, 4) + be(data, 4)));
    };
    const std::string mfhd = box("mfhd", be(0, 4) + be(static_cast<std::uint64_t>(i) + 1, 4));
    // The offset field is always 4 bytes, so the moof built with offset 0 already has the final
    // size; the real offset, moof_size + 8, counts from the moof's first byte, skips the mdat
    // header and lands on the sample's first byte.
    const std::size_t moof_size = box("moof", mfhd + traf_with(0)).size();
    const std::string moof = box("moof", mfhd + traf_with(moof_size + 8));
    pairs.push_back(moof + box("mdat", std::string(data, 'd')));
  }
  Fragmented out;
  out.bytes = ftyp("isom") + box("moov", mvhd + trak + box("mvex", mvex));
  if (sidx) {
    // Version 0: reference id, timescale, earliest time, first offset 0, then one
    // reference per fragment (its size, a duration and the SAP word).
    std::string index = be(0, 4) + be(1, 4) + be(1000, 4) + be(0, 4) + be(0, 4) + be(0, 2) + be(pairs.size(), 2);
    // Each reference's size is the whole moof+mdat pair, so the references sum to every byte after
    // the sidx, and first offset 0 puts the first fragment right after it.
    for (const std::string& pair : pairs) index += be(pair.size(), 4) + be(1000, 4) + be(0x90000000U, 4);
    out.bytes += box("sidx", index);
  }
  out.index_end = out.bytes.size();
  for (const std::string& pair : pairs) {
    out.starts.push_back(out.bytes.size());
    out.bytes += pair;
  }
  if (mfra) out.bytes += mfra_box(out.starts);
  return out;
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace media_fixtures

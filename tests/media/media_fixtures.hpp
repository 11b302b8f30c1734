#pragma once
// Media files for the tests, made by the standard tools (ImageMagick, cjpeg, exiftool,
// cwebp) or written box by box.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace media_fixtures {

// Runs a shell command line; a failure fails the calling test (and throws).
void run(const std::string& command);

// A noisy picture as PPM (so that its compressed forms have real entropy-coded data).
std::string make_ppm(const std::string& dir, int width = 320, int height = 240);

std::string make_jpeg(const std::string& dir, const std::string& name, const std::string& cjpeg_options);
std::string make_png(const std::string& dir);
std::string make_gif(const std::string& dir);
std::string make_webp(const std::string& dir);
// A JPEG whose EXIF block carries a thumbnail (itself a whole JPEG with its own FF D9).
std::string make_jpeg_with_thumbnail(const std::string& dir);

// One ISO base media box: 32-bit size, type, payload.
std::string box(std::string_view type, std::string_view payload);
std::string ftyp(std::string_view brand);
// A big-endian unsigned value of `bytes` bytes.
std::string be(std::uint64_t value, int bytes);

// A fragmented movie box by box: ftyp, a moov with one track and its 'mvex', then
// `fragments` pairs of 'moof' (one sample of one second, its data in the 'mdat' after it)
// and 'mdat'. With `sidx` a segment index after the moov counts every fragment; with
// `mfra` a fragment index at the end lists each fragment's 'moof'; with `declare` the
// 'mvex' declares the whole length ('mehd').
struct Fragmented {
  std::string bytes;
  std::vector<std::size_t> starts;  // each 'moof''s offset
  std::size_t index_end = 0;        // where the boxes before the first 'moof' end
};
Fragmented fragmented_mp4(int fragments, bool sidx, bool mfra, bool declare = false);
// The 'mfra' that lists `starts` as the fragments of track 1.
std::string mfra_box(const std::vector<std::size_t>& starts);

std::string read(const std::string& path);
void write(const std::string& path, std::string_view bytes);

}  // namespace media_fixtures

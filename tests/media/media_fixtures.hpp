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

std::string read(const std::string& path);
void write(const std::string& path, std::string_view bytes);

}  // namespace media_fixtures

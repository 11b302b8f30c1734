#include "media_fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace media_fixtures {

void run(const std::string& command) {
  int status = 0;
  const auto out = testing_support::run_capture(command + " 2>&1", &status);
  if (status != 0) {
    ADD_FAILURE() << command << " failed: " << out;
    throw std::runtime_error("fixture command failed");
  }
}

std::string make_ppm(const std::string& dir, int width, int height) {
  const std::string path = dir + "/noise-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm";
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
  run("exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb + "' '" + path + "'");
  return path;
}

std::string box(std::string_view type, std::string_view payload) {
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

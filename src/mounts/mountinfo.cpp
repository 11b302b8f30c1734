/*
 * Reads the kernel's mount table: each line is split into blank-separated fields, and the mount
 * point, type and source are taken from their fixed places around the "-" separator with their
 * octal escapes decoded.
 */
#include "mounts/mountinfo.hpp"

namespace mounts {
namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // Runs of blanks give no empty fields, and a line without a trailing blank still yields its last
  // field.
  while (at < line.size()) {
    const std::size_t blank = line.find(' ', at);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string decode_octal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three octal digits must follow the backslash; "\040" gives 4*8+0 = 32, a blank, while "\777"
    // is 511, does not fit a byte and is copied as text.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xFF) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<KernelMount> parse_mountinfo(std::string_view table) {
  std::vector<KernelMount> out;
  std::size_t at = 0;
  while (at < table.size()) {
    const std::size_t nl = table.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? table.size() : nl;
    const auto f = fields_of(table.substr(at, end - at));
    at = end + 1;
    // Fields 0-5 are fixed, optional tags follow up to the lone "-", then type and source.
    if (f.size() < 9) continue;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // A line with no "-" leaves dash at the end, and a "-" without both type and source after it
    // is dropped too.
    if (dash + 2 >= f.size()) continue;
    out.push_back({decode_octal(f[4]), decode_octal(f[dash + 1]), decode_octal(f[dash + 2])});
  }
  return out;
}

bool is_network_share(std::string_view type) {
  return type == "cifs" || type == "smb3" || type == "smbfs" || type == "nfs" || type == "nfs4";
}

}  // namespace mounts

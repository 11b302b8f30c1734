/*
 * Makes ids for new connections from their names and checks ids before they are saved.
 */
#include "conn/new_id.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace conn {
namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool taken(std::span<const Connection> stored, std::string_view id) {
  return std::any_of(stored.begin(), stored.end(), [&](const Connection& c) { return c.id == id; });
}

}  // namespace

std::string new_id(std::string_view name, std::span<const Connection> stored) {
  const std::string lower = base::to_lower(name);
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    const auto c = static_cast<unsigned char>(lower[i]);
    if (ascii_alnum(c)) {
      slug += static_cast<char>(c);
      ++i;
      continue;
    }
    // Each other ASCII byte, or each whole multibyte sequence, becomes one '-', and runs are not
    // merged: "My  Box!" gives "my--box-" before trimming.
    slug += '-';
    // The step is clamped to the bytes left, so a cut-off sequence at the end cannot move past it.
    i += std::min(base::utf8_sequence_length(c), lower.size() - i);
  }
  const auto first = slug.find_first_not_of('-');
  // Leading and trailing dashes are cut; a name with no ASCII letter or digit gives "conn".
  const std::string base =
      first == std::string::npos ? "conn" : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  std::string candidate = base;
  // Takes the first free id of base, base-2, base-3 and so on; with "box" and "box-2" stored, the
  // answer is "box-3".
  for (unsigned n = 2; taken(stored, candidate); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

base::Status check_id(std::string_view id) {
  bool bad = false;
  // Scanning stops at the first bad byte, and an empty id passes.
  for (std::size_t i = 0; i < id.size() && !bad; ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    bad = c == '/' || c < 0x20 || c == 0x7F;
    // U+0080..U+009F, the C1 controls: C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      bad = bad || (next >= 0x80 && next <= 0x9F);
    }
  }
  if (bad) return base::fail(std::string(id) + ": a connection id cannot contain a slash or a control character");
  return {};
}

}  // namespace conn

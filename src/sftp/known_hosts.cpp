/*
 * Decides what one known_hosts text says about a server's key under a lookup name. look_up splits
 * the text into lines and each line into space-separated fields, then matches the name against the
 * first field's comma-separated patterns, exactly or through the hashed form. For each line that
 * names it, the key field is base64-decoded and compared with the given blob. Findings over all
 * lines are kept as flags and resolved into one answer only at the end.
 */
#include "sftp/known_hosts.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sftp {
namespace {

// A character's index here is its six-bit value, as sextet returns it.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Empty fields are kept: "a,,b" gives "a", "", "b", and an empty input gives one empty field, so
// the result is never empty.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// "|1|<base64 salt>|<base64 HMAC-SHA1 of the name keyed with the salt>".
bool hashed_matches(std::string_view pattern, std::string_view name) {
  // Drops the "|1|" prefix, which patterns_match has already checked.
  pattern.remove_prefix(3);
  const auto bar = pattern.find('|');
  if (bar == std::string_view::npos) return false;
  std::string salt, hash;
  if (!decode_base64(pattern.substr(0, bar), salt) || !decode_base64(pattern.substr(bar + 1), hash)) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // The salt is the key and the name the message; the decoded hash must have exactly the MAC's
  // length and bytes.
  if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
           name.size(), mac.data(), &mac_len) == nullptr)
    return false;
  return hash.size() == mac_len && std::equal(hash.begin(), hash.end(), mac.begin(), [](char a, unsigned char b) {
           return static_cast<unsigned char>(a) == b;
         });
}

bool patterns_match(std::string_view field, std::string_view name) {
  for (std::string_view p : split(field, ',')) {
    // Each pattern is tried on its own; the first that matches settles it.
    if (p.starts_with("|1|") ? hashed_matches(p, name) : p == name) return true;
  }
  return false;
}

// The key field with any line-break characters taken out, then decoded; the blob must
// hold a type name and more.
bool decode_key(std::string_view field, std::string& blob) {
  std::string clean;
  for (char c : field)
    if (c != '\r' && c != '\n') clean.push_back(c);
  return decode_base64(clean, blob) && !blob_type(blob).empty();
}

}  // namespace

std::string lookup_name(std::string_view host, unsigned port) {
  // For example, host "h" on port 2222 gives "[h]:2222".
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool decode_base64(std::string_view in, std::string& out) {
  out.clear();
  // Only whole four-character groups are accepted, so a length of 6 fails at once.
  if (in.empty() || in.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding only at the end of the last group, at most two.
        if (i + 4 != in.size() || k < 2) return false;
        v[k] = 0;
        ++pad;
        continue;
      }
      // A character after padding fails, so "QQ=A" is refused.
      if (pad != 0) return false;
      v[k] = sextet(c);
      if (v[k] < 0) return false;
    }
    // Four sextets make 24 bits, for example "QQ==" gives 16<<18 | 16<<12 = 0x410000, and with two
    // pads only the top byte 0x41 is kept.
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return true;
}

std::string encode_base64(std::string_view in) {
  std::string out;
  // Four characters per three bytes, rounded up: 5 bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t left = in.size() - i;
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (left > 1) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (left > 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 2]));
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    // A last group of one byte ends "==", of two bytes "=".
    out.push_back(left > 1 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::string blob_type(std::string_view blob) {
  if (blob.size() < 4) return {};
  // The blob opens with a big-endian 32-bit length of the type name.
  const std::uint32_t len = (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[0])) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[1])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[2])) << 8) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(blob[3]));
  // A type name, then at least one byte of key data.
  if (len == 0 || len > 64 || blob.size() <= 4 + static_cast<std::size_t>(len)) return {};
  return std::string(blob.substr(4, len));
}

Lookup look_up(std::string_view text, std::string_view name, const KeyBlob& key) {
  Lookup out;
  // These flags collect over every line, so the answer depends on no line's order.
  bool failed = false, revoked = false, changed = false, matched = false;
  std::size_t number = 0;
  for (std::string_view line : split(text, '\n')) {
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto fields = split(line, ' ');
    bool revocation = false;
    // fields.front() always exists, since split never returns an empty list.
    if (fields.front().starts_with('@')) {
      // Only a revocation is honoured; other markers name nothing here.
      if (fields.front() != "@revoked") continue;
      revocation = true;
      fields.erase(fields.begin());
    }
    // The fields are patterns, type and key; the type field is never read, the type comes from the
    // blob.
    if (fields.size() < 3 || !patterns_match(fields[0], name)) continue;
    out.named = true;
    std::string blob;
    if (!decode_key(fields[2], blob)) {
      // Only the first unreadable line is reported, though scanning goes on.
      if (!failed) out.unreadable_line = number;
      failed = true;
      continue;
    }
    if (revocation) {
      // A revocation of a different key leaves this one untouched.
      if (blob == key.blob) revoked = true;
      continue;
    }
    if (blob == key.blob)
      matched = true;
    else if (blob_type(blob) == key.type)
      changed = true;
  }
  out.answer = failed    ? Answer::lookup_failed
               : revoked ? Answer::revoked
               : changed ? Answer::changed
               : matched ? Answer::match
                         : Answer::not_recorded;
  return out;
}

}  // namespace sftp

/*
 * Reads minisign public keys and signature files and verifies signatures with libsodium.
 * parse_public_key and verify both split text with lines and decode lines with base64. verify
 * checks the algorithm tag and key id, then the Ed25519 signature over the data or over its
 * BLAKE2b hash, then the global signature over the signature bytes plus the trusted comment. Only
 * after all of these pass does it return the comment. sodium_ready initialises libsodium once,
 * before the first check.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Trailing carriage returns and spaces are stripped first; the output is sized to the text length,
// which is never smaller than the decoded bytes.
Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return base::fail("malformed base64");
  out.resize(len);
  return out;
}

// Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line, but
// blank lines in the middle are kept as empty views.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

// The last non-empty line that is not an untrusted comment is taken, so a bare key line and a
// two-line key file both work; with no such line the empty text fails the size check.
Result<PublicKey> parse_public_key(std::string_view text) {
  auto ls = lines(text);
  std::string_view line;
  for (auto l : ls)
    if (!l.empty() && !l.starts_with(kUntrusted)) line = l;
  auto raw = base64(line);
  // 42 bytes: the two-byte "Ed" tag, an 8-byte key id at offset 2 and the 32-byte Ed25519 key at
  // offset 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return base::fail("the update signing key is not a minisign public key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
  if (!sodium_ready()) return base::fail("signature check unavailable");
  auto ls = lines(signature_file);
  // Expected order: untrusted comment, signature, trusted comment, global signature; any lines
  // after the fourth are ignored.
  if (ls.size() < 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted))
    return base::fail("the update signature is malformed");
  auto sig = base64(ls[1]);
  // 74 bytes: a two-byte algorithm tag, an 8-byte key id and a 64-byte signature starting at
  // offset 10.
  if (!sig || sig->size() != 74) return base::fail("the update signature is malformed");
  const bool hashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!hashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
    return base::fail("the update signature uses an unknown algorithm");
  // A key id mismatch is reported on its own, before any cryptographic check.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return base::fail("the update is signed with a different key");
  const std::uint8_t* sig_bytes = sig->data() + 10;

  int ok = -1;
  if (hashed) {
    // For "ED" the signature covers the 64-byte unkeyed BLAKE2b digest of the data instead of the
    // data itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), key.key.data());
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  }
  if (ok != 0) return base::fail("the update's signature does not verify");

  // Everything after the "trusted comment: " prefix, spaces included; it is checked exactly as it
  // appears in the file.
  const std::string_view comment = ls[2].substr(kTrusted.size());
  auto global = base64(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES) return base::fail("the update signature is malformed");
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this file's signature.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return base::fail("the update signature's trusted comment does not verify");
  return std::string(comment);
}

}  // namespace update

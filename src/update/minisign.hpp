#pragma once
// Signatures in the minisign format: Ed25519 over the file ("Ed") or over its BLAKE2b-512
// hash ("ED"), with a trusted comment signed together with the file's signature.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key line's base64 text, or a whole public-key file (comment line and key line).
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// Checks `signature_file` (the text of a ".minisig" file) over `data` against `key`;
// answers the trusted comment once both signatures verify.
[[nodiscard]] Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data);

}  // namespace update

#pragma once
// Reading OpenSSH known_hosts text: which lines speak of a lookup name and what they say
// about the server's key. Only exact names and hashed ("|1|salt|hash") names match: no
// wildcards, no negation, never the address a name resolves to.
#include <cstddef>
#include <string>
#include <string_view>

namespace sftp {

// A public key as the protocol encodes it; the type name is the blob's own first field,
// so two keys are the same exactly when their blobs are.
struct KeyBlob {
  std::string type;  // e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
  std::string blob;
};

enum class Answer {
  match,          // a line records exactly this key
  not_recorded,   // no line for the name, or only keys of other types
  changed,        // a line records another key of the same type
  lookup_failed,  // a line for the name whose key cannot be decoded
  revoked,        // an "@revoked" line for the name holds this key
};

struct Lookup {
  Answer answer = Answer::not_recorded;
  bool named = false;               // some line (revocations included) names the lookup name
  std::size_t unreadable_line = 0;  // lookup_failed: the first such line, counted from 1
};

// "host" on port 22, "[host]:port" otherwise.
[[nodiscard]] std::string lookup_name(std::string_view host, unsigned port);

// The answer for `key` under `name` in the text of one known_hosts file. Precedence:
// lookup failed, revoked, changed, match, not recorded. A line that does not name the
// lookup name is passed over whatever it holds (bytes that are no text, too few fields).
[[nodiscard]] Lookup look_up(std::string_view text, std::string_view name, const KeyBlob& key);

// Strict base64 (padding required, no blanks); nothing on any fault.
[[nodiscard]] bool decode_base64(std::string_view in, std::string& out);
[[nodiscard]] std::string encode_base64(std::string_view in);

// The type field of a key blob (its first length-prefixed string); empty when malformed.
[[nodiscard]] std::string blob_type(std::string_view blob);

}  // namespace sftp

/*
 * Splits one fuzz input into a host name (first line), a key line (second line) and a known_hosts
 * text (the rest). The key is the base64 after the key line's first space, or the raw bytes when
 * that does not decode, and check_base64 round-trips that text. A plain look_up must never match
 * or revoke without naming the host. When the key has a type, the name fits a plain pattern and
 * the text is valid UTF-8, the key is appended under the name, plainly and hashed, and look_up
 * must find it both times.
 */
#include "known_hosts_input.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/utf8.hpp"
#include "sftp/known_hosts.hpp"

namespace fuzzing {
namespace {

// Returns the text up to the next newline and moves rest past it; with no newline, the whole rest
// is the line and rest becomes empty.
std::string_view take_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

void check_base64(std::string_view text) {
  std::string decoded;
  if (sftp::decode_base64(text, decoded)) {
    // What decodes, encoded again, decodes to the same bytes.
    std::string again;
    if (!sftp::decode_base64(sftp::encode_base64(decoded), again) || again != decoded) std::abort();
  }
  std::string back;
  // Any non-empty text, encoded and then decoded, must come back unchanged.
  if (!text.empty() && (!sftp::decode_base64(sftp::encode_base64(text), back) || back != text)) std::abort();
}

// The hashed host form: "|1|", the base64 salt, "|", then the base64 HMAC-SHA1 of the name keyed
// by the salt.
std::string hashed_pattern(std::string_view salt, std::string_view name) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
           name.size(), mac.data(), &len) == nullptr)
    std::abort();
  return "|1|" + sftp::encode_base64(salt) + "|" +
         sftp::encode_base64(std::string_view(reinterpret_cast<const char*>(mac.data()), len));
}

// A name a plain known_hosts pattern can hold as it is.
bool plain_name(std::string_view name) {
  // Excludes separators, comment and marker starts, and the hashed prefix.
  return !name.empty() && base::is_valid_utf8(name) && name.find_first_of(" ,\r\n") == std::string_view::npos &&
         name.front() != '#' && name.front() != '@' && !name.starts_with("|1|");
}

void expect_known(std::string_view text, std::string_view name, const sftp::KeyBlob& key) {
  const auto got = sftp::look_up(text, name, key);
  // Any answer but not_recorded passes, so earlier lines for the same name may decide it.
  if (!got.named || got.answer == sftp::Answer::not_recorded) std::abort();
}

}  // namespace

void known_hosts_input(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view name = take_line(rest);
  const std::string_view key_line = take_line(rest);
  const std::string_view text = rest;

  sftp::KeyBlob key;
  const auto blank = key_line.find(' ');
  const std::string_view key_text = key_line.substr(blank == std::string_view::npos ? 0 : blank + 1);
  // Text that is not base64 becomes the blob as it stands, so blob_type still sees some bytes.
  if (!sftp::decode_base64(key_text, key.blob)) key.blob = std::string(key_text);
  key.type = sftp::blob_type(key.blob);
  check_base64(key_text);

  const auto plain = sftp::look_up(text, name, key);
  if (plain.answer == sftp::Answer::match && !plain.named) std::abort();
  if (plain.answer == sftp::Answer::revoked && !plain.named) std::abort();
  (void)sftp::lookup_name(name, static_cast<unsigned>(size % 65536));

  if (key.type.empty() || !plain_name(name) || !base::is_valid_utf8(text)) return;
  // The type field is not read; the blob's own type decides.
  const std::string record = "key-type " + sftp::encode_base64(key.blob);
  // Without a newline before it, the record would join the text's last line.
  const std::string sep = text.empty() || text.back() == '\n' ? "" : "\n";
  expect_known(std::string(text) + sep + std::string(name) + " " + record + "\n", name, key);
  // The salt is the key line's first 20 bytes, or fewer if it is shorter, plus "salt", so it
  // varies with the input and is never empty.
  expect_known(std::string(text) + sep + hashed_pattern(std::string(key_line.substr(0, 20)) + "salt", name) + " " +
                   record + "\n",
               name, key);
}

}  // namespace fuzzing

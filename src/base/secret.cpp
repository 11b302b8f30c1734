/*
 * Makes secrets as hex text from the kernel's random bytes and compares a given value with a
 * secret in a time that does not depend on where the two differ.
 */
#include "base/secret.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace base {

Result<std::string> random_hex(std::size_t count) {
  static constexpr const char* kSource = "/dev/urandom";
  UniqueFd fd(::open(kSource, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error_at(kSource, errno));
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  // A short read is followed by another for the rest, EINTR is retried, and a read of zero bytes
  // fails rather than leaving part of the buffer unfilled.
  while (got < count) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_at(kSource, errno));
    if (n == 0)
      return fail(std::string(kSource) + ": ended after " + std::to_string(got) + " of " + std::to_string(count) +
                  " bytes");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (const auto b : bytes) {
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", 0x05 becomes "05".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool secret_matches(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  unsigned diff = 0;
  // Every byte pair is XORed and ORed into diff with no early exit, so the loop runs the full
  // length whatever the first difference is.
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(secret[i]));
  }
  return diff == 0;
}

}  // namespace base

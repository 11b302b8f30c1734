#include "sftp/own_requests.hpp"

#include <array>

namespace sftp {
namespace {

// A status answer is its code and two short texts; anything this long is not one.
constexpr std::uint32_t kMaxStatusBytes = 64 * 1024;
constexpr std::uint8_t kFxpStatus = 101;  // SSH_FXP_STATUS

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Exactly `n` bytes from the channel, or false when it ended or failed first.
bool read_exactly(ssh_channel channel, char* into, std::size_t n) {
  while (n > 0) {
    const int got = ssh_channel_read(channel, into, static_cast<std::uint32_t>(n), 0);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

OwnPacket::OwnPacket(std::uint8_t type, std::uint32_t id, std::size_t room) {
  bytes_.reserve(room + 9);
  put_u32(0);  // the length, filled in by finished()
  bytes_.push_back(static_cast<char>(type));
  put_u32(id);
}

void OwnPacket::put_u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>((v >> shift) & 0xFFU));
}

void OwnPacket::put_u64(std::uint64_t v) {
  put_u32(static_cast<std::uint32_t>(v >> 32));
  put_u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFU));
}

void OwnPacket::put_string(std::string_view s) {
  put_u32(static_cast<std::uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

std::span<const char> OwnPacket::finished() {
  const auto body = static_cast<std::uint32_t>(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i) bytes_[static_cast<std::size_t>(i)] = static_cast<char>((body >> (24 - 8 * i)) & 0xFFU);
  return bytes_;
}

std::uint32_t next_request_id(Link& link) { return ++link.sftp->id_counter; }

base::Status send_own(Link& link, std::span<const char> bytes) {
  ssh_channel channel = link.sftp->channel;
  while (!bytes.empty()) {
    const int put = ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (put <= 0) {
      link.broken = true;
      return base::fail(link.error_text());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Result<std::uint32_t> own_status(Link& link, std::uint32_t id, std::string_view what) {
  ssh_channel channel = link.sftp->channel;
  std::array<char, 4> length{};
  if (!read_exactly(channel, length.data(), length.size())) {
    link.broken = true;
    return base::fail(link.error_text());
  }
  const std::uint32_t size = get_u32(length.data());
  const std::string not_status = "The server's answer to " + std::string(what) + " is not an SFTP status";
  // Type, id and code at least.
  if (size < 9 || size > kMaxStatusBytes) {
    link.broken = true;
    return base::fail(not_status);
  }
  std::vector<char> answer(size);
  if (!read_exactly(channel, answer.data(), answer.size())) {
    link.broken = true;
    return base::fail(link.error_text());
  }
  if (static_cast<std::uint8_t>(answer[0]) != kFxpStatus || get_u32(answer.data() + 1) != id) {
    link.broken = true;
    return base::fail(not_status);
  }
  return get_u32(answer.data() + 5);
}

}  // namespace sftp

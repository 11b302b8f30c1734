// The "posix-rename@openssh.com" request. libssh 0.10 sends the extended requests it
// knows of itself but has no call for this one, so the packet is written to the SFTP
// channel here and its status answer read back from it, through the channel calls
// alone. That is safe under the link's lock: every reader's owed answers are collected
// first (see Request), so no other answer is on its way and this one is the next
// packet to come.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sftp/handles.hpp"
#include "sftp/session_impl.hpp"

namespace sftp {
namespace {

constexpr std::uint8_t kFxpExtended = 200;  // SSH_FXP_EXTENDED
constexpr std::uint8_t kFxpStatus = 101;    // SSH_FXP_STATUS
// A status answer is its code and two short texts; anything this long is not one.
constexpr std::uint32_t kMaxStatusBytes = 64 * 1024;

void put_u32(std::vector<char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFFU));
}

void put_string(std::vector<char>& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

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

base::Status LinkedSession::posix_rename(std::string_view from, std::string_view to) {
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  sftp_session s = link_->sftp.get();
  // The id continues libssh's own count, so no answer it waits for could carry it.
  const std::uint32_t id = ++s->id_counter;
  std::vector<char> packet;
  packet.reserve(64 + from.size() + to.size());
  put_u32(packet, 0);  // the length, filled in below
  packet.push_back(static_cast<char>(kFxpExtended));
  put_u32(packet, id);
  put_string(packet, "posix-rename@openssh.com");
  put_string(packet, from);
  put_string(packet, to);
  const auto body = static_cast<std::uint32_t>(packet.size() - 4);
  for (int i = 0; i < 4; ++i) packet[static_cast<std::size_t>(i)] = static_cast<char>((body >> (24 - 8 * i)) & 0xFFU);

  const char* at = packet.data();
  std::size_t left = packet.size();
  while (left > 0) {
    const int put = ssh_channel_write(s->channel, at, static_cast<std::uint32_t>(left));
    if (put <= 0) {
      link_->broken = true;
      return base::fail(link_->error_text());
    }
    at += put;
    left -= static_cast<std::size_t>(put);
  }

  std::array<char, 4> length{};
  if (!read_exactly(s->channel, length.data(), length.size())) {
    link_->broken = true;
    return base::fail(link_->error_text());
  }
  const std::uint32_t size = get_u32(length.data());
  // Type, id and code at least.
  if (size < 9 || size > kMaxStatusBytes) {
    link_->broken = true;
    return base::fail("The server's answer to a rename is not an SFTP status");
  }
  std::vector<char> answer(size);
  if (!read_exactly(s->channel, answer.data(), answer.size())) {
    link_->broken = true;
    return base::fail(link_->error_text());
  }
  request.answered();
  // Anything but our status means the channel no longer follows the request order this
  // session relies on: nothing more is sent on it.
  if (static_cast<std::uint8_t>(answer[0]) != kFxpStatus || get_u32(answer.data() + 1) != id) {
    link_->broken = true;
    return base::fail("The server's answer to a rename is not an SFTP status");
  }
  const std::uint32_t code = get_u32(answer.data() + 5);
  if (code != 0) return base::fail(status_text(static_cast<int>(code)));
  return {};
}

}  // namespace sftp

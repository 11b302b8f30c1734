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

namespace {

constexpr std::uint8_t kFxpAttrs = 105;  // SSH_FXP_ATTRS

// The next packet on the channel, which must answer `id` with one of the two types:
// its bytes after the type and the id.
Result<std::vector<char>> own_answer(Link& link, std::uint32_t id, std::uint8_t type, std::uint8_t other,
                                     std::string_view what, std::uint8_t& got_type) {
  ssh_channel channel = link.sftp->channel;
  std::array<char, 4> length{};
  if (!read_exactly(channel, length.data(), length.size())) {
    link.broken = true;
    return base::fail(link.error_text());
  }
  const std::uint32_t size = get_u32(length.data());
  const std::string not_answer = "The server's answer to " + std::string(what) + " is not an SFTP status";
  // Type, id and a code at least.
  if (size < 9 || size > kMaxStatusBytes) {
    link.broken = true;
    return base::fail(not_answer);
  }
  std::vector<char> answer(size);
  if (!read_exactly(channel, answer.data(), answer.size())) {
    link.broken = true;
    return base::fail(link.error_text());
  }
  got_type = static_cast<std::uint8_t>(answer[0]);
  if ((got_type != type && got_type != other) || get_u32(answer.data() + 1) != id) {
    link.broken = true;
    return base::fail(not_answer);
  }
  answer.erase(answer.begin(), answer.begin() + 5);
  return answer;
}

}  // namespace

Result<std::uint32_t> own_status(Link& link, std::uint32_t id, std::string_view what) {
  std::uint8_t type = 0;
  auto answer = own_answer(link, id, kFxpStatus, kFxpStatus, what, type);
  if (!answer) return base::fail(answer.error());
  return get_u32(answer->data());
}

// Version 3 attributes: flags, then size, owner and group, permissions and times as the
// flags say (the extended pairs after them are not needed).
Result<std::optional<Attrs>> own_attrs(Link& link, std::uint32_t id, std::string_view what) {
  std::uint8_t type = 0;
  auto answer = own_answer(link, id, kFxpAttrs, kFxpStatus, what, type);
  if (!answer) return base::fail(answer.error());
  const std::vector<char>& a = *answer;
  if (type == kFxpStatus) {
    const std::uint32_t code = get_u32(a.data());
    if (code == SSH_FX_NO_SUCH_FILE) return std::optional<Attrs>();
    return base::fail(status_text(static_cast<int>(code)));
  }
  std::size_t at = 0;
  bool whole = true;
  const auto u32 = [&]() -> std::uint32_t {
    if (a.size() - at < 4) {
      whole = false;
      return 0;
    }
    const std::uint32_t v = get_u32(a.data() + at);
    at += 4;
    return v;
  };
  Attrs out;
  const std::uint32_t flags = u32();
  if ((flags & SSH_FILEXFER_ATTR_SIZE) != 0) {
    const std::uint64_t high = u32();
    out.size = (high << 32) | u32();
  }
  if ((flags & SSH_FILEXFER_ATTR_UIDGID) != 0) {
    out.uid = u32();
    out.gid = u32();
  }
  if ((flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0) out.permissions = u32();
  if ((flags & SSH_FILEXFER_ATTR_ACMODTIME) != 0) {
    static_cast<void>(u32());
    out.mtime = u32();
  }
  if (!whole) {
    link.broken = true;
    return base::fail("The server's answer to " + std::string(what) + " is not an SFTP status");
  }
  return std::optional<Attrs>(std::move(out));
}

}  // namespace sftp

#pragma once
// Requests this client writes to the SFTP channel itself, for what libssh 0.10 has no
// call for (an extension it does not know, requests sent back to back without waiting
// for each answer), and their status answers read back through the channel calls alone.
// Only under the link's lock, inside a Request: every reader's owed answers are
// collected first, so the answers read here are the next packets to come, in the order
// the requests were sent.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sftp/handles.hpp"
#include "sftp/session.hpp"

namespace sftp {

inline constexpr std::uint8_t kFxpClose = 4;       // SSH_FXP_CLOSE
inline constexpr std::uint8_t kFxpWrite = 6;       // SSH_FXP_WRITE
inline constexpr std::uint8_t kFxpStat = 17;       // SSH_FXP_STAT
inline constexpr std::uint8_t kFxpExtended = 200;  // SSH_FXP_EXTENDED

// One request's bytes: the length, the type and the id, then the fields put.
class OwnPacket {
 public:
  OwnPacket(std::uint8_t type, std::uint32_t id, std::size_t room = 64);
  void put_u32(std::uint32_t v);
  void put_u64(std::uint64_t v);
  void put_string(std::string_view s);
  // The packet with its length filled in.
  [[nodiscard]] std::span<const char> finished();

 private:
  std::vector<char> bytes_;
};

// The next request id, continuing libssh's own count, so no answer it waits for could
// carry it.
[[nodiscard]] std::uint32_t next_request_id(Link& link);

// Writes the bytes to the SFTP channel; a failure breaks the link and answers its text.
[[nodiscard]] base::Status send_own(Link& link, std::span<const char> bytes);

// Reads the status answer to request `id` as the next packet on the channel: its code.
// A channel that fails, or sends anything but that status, breaks the link (it no longer
// follows the request order this session relies on); `what` names the request in the
// latter's message ("The server's answer to <what> is not an SFTP status").
[[nodiscard]] Result<std::uint32_t> own_status(Link& link, std::uint32_t id, std::string_view what);

// The answer to a STAT of ours: the attributes, none for "No such file", the server's
// refusal as its status text; the link breaks as for own_status.
[[nodiscard]] Result<std::optional<Attrs>> own_attrs(Link& link, std::uint32_t id, std::string_view what);

}  // namespace sftp

// The "posix-rename@openssh.com" request. libssh 0.10 sends the extended requests it
// knows of itself but has no call for this one, so it is one of our own requests (see
// own_requests.hpp).
#include <string>

#include "sftp/own_requests.hpp"
#include "sftp/session_impl.hpp"

namespace sftp {

base::Status LinkedSession::posix_rename(std::string_view from, std::string_view to) {
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  const std::uint32_t id = next_request_id(*link_);
  OwnPacket packet(kFxpExtended, id, 64 + from.size() + to.size());
  packet.put_string("posix-rename@openssh.com");
  packet.put_string(from);
  packet.put_string(to);
  if (auto sent = send_own(*link_, packet.finished()); !sent) return sent;
  auto code = own_status(*link_, id, "a rename");
  if (!code) return base::fail(code.error());
  request.answered();
  if (*code != 0) return base::fail(status_text(static_cast<int>(*code)));
  return {};
}

}  // namespace sftp

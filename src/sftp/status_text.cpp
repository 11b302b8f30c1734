#include <string>

#include <libssh/sftp.h>

#include "sftp/handles.hpp"
#include "sftp/session.hpp"

namespace sftp {

std::string status_text(int code) {
  switch (code) {
    case SSH_FX_OK:
      return "Success";
    case SSH_FX_EOF:
      return "End of file";
    case SSH_FX_NO_SUCH_FILE:
      return "No such file";
    case SSH_FX_PERMISSION_DENIED:
      return "Permission denied";
    case SSH_FX_FAILURE:
      return "Failure";
    case SSH_FX_BAD_MESSAGE:
      return "Bad message";
    case SSH_FX_NO_CONNECTION:
      return "No connection";
    case SSH_FX_CONNECTION_LOST:
      return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED:
      return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE:
      return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH:
      return "No such path";
    case SSH_FX_FILE_ALREADY_EXISTS:
      return "File already exists";
    case SSH_FX_WRITE_PROTECT:
      return "Write protected";
    case SSH_FX_NO_MEDIA:
      return "No media";
    default:
      return "SFTP status " + std::to_string(code);
  }
}

int Link::status_code() const {
  // libssh keeps the last status the server answered; it counts only when that answer
  // is what failed the call (the session's error is then "request denied").
  if (!sftp || ssh_get_error_code(ssh.get()) != SSH_REQUEST_DENIED) return 0;
  return sftp_get_error(sftp.get());
}

std::string Link::timeout_text() const {
  return where + ": the server did not answer within " + std::to_string(kTimeoutSeconds) + " s";
}

std::string Link::error_text() {
  if (timed_out) return timeout_text();
  const bool closed = (ssh_get_status(ssh.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
  if (closed || (sftp && (ssh_channel_is_closed(sftp->channel) != 0 || ssh_channel_is_eof(sftp->channel) != 0)))
    broken = true;
  if (const int code = status_code(); code != SSH_FX_OK) return status_text(code);
  const char* text = ssh_get_error(ssh.get());
  std::string cause = text != nullptr && *text != '\0' ? std::string(text) : std::string("SFTP request failed");
  // A link that is gone fails every request alike: the message names the link, not the
  // path the request was about.
  if (broken) return where + ": " + cause;
  return cause;
}

}  // namespace sftp

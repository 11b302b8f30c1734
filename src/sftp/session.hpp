#pragma once
// One SFTP session over one SSH connection, shared by every command that uses the
// connection. libssh sessions are not thread-safe: every libssh call on a session, its
// channel and its open files runs under the session's one mutex, taken per call, so
// concurrent commands interleave their requests on the one connection.
//
// Every call blocks on the network: run it on the blocking pool, never on a task thread.
// Each request is bounded: when the server sends nothing for 10 s, the call fails with
// "<host>:<port>: the server did not answer within 10 s", the connection is cut and the
// session is broken() for good (so are the calls that were waiting for its lock).
//
// Failures carry the SFTP client's text: the server's status as a text ("No such file",
// "Permission denied", ...), the time-out above, or, for a broken link, "<host>:<port>: "
// and the SSH client's text. Nothing puts a path in front; callers that name the object
// do so through failure_at, which leaves a broken link's message as it is.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "remote/listing_bounds.hpp"

namespace sftp {

// What the server reports of one file or folder. Every field the server may leave out is
// optional.
struct Attrs {
  std::string name;  // a listing's entry name; empty for stat answers
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;  // full st_mode: file-type bits and access bits
  std::optional<std::uint32_t> mtime;        // seconds since 1970
  std::optional<std::uint32_t> uid;          // the owner and group, as numbers
  std::optional<std::uint32_t> gid;

  // The file type says folder: (mode & 0o170000) == 0o040000. A link, a socket or a
  // device is never a folder, nor is an entry without permissions.
  [[nodiscard]] bool is_dir() const;
  [[nodiscard]] bool is_link() const;
};

class Session;
using Shared = std::shared_ptr<Session>;

// What a connection attempt needs; everything by value.
struct Target {
  std::string host;        // exactly as stored: connection, host-key lookup and messages
  std::uint16_t port = 0;  // 0 stands for 22
  std::string user;
  std::string secret;    // the password, or the key's passphrase
  std::string key_path;  // empty: password authentication; "~/" is expanded with HOME
  bool trust_new_host = false;
  // The program's own known_hosts, used only with trust_new_host (first-use keys are
  // recorded there, never in ~/.ssh/known_hosts). Empty: no such file can be kept, so a
  // host ~/.ssh/known_hosts does not record is refused.
  std::string own_known_hosts;
};

// The TCP connection, the SSH handshake with the host-key check (before anything secret
// is sent), one authentication method, the session channel and the "sftp" subsystem.
// Failure, one message:
//   "<host>: not a valid host name"                       (nothing is sent)
//   "<host>: host key is not in ..."  (kind unknown_host)  (the host key was refused)
//   "<known_hosts file>: <why it cannot be read>"          (the host key was refused)
//   "<host>:<port>: <SSH client text>"                     (resolution, TCP, handshake)
//   "<expanded key path>: <why the key cannot be read>"
//   "Key authentication failed. Check the key path and passphrase."
//   "Authentication failed. Check the username and password."
//   the SSH or SFTP client's text alone (channel, subsystem, SFTP start, lost link)
[[nodiscard]] Result<Shared> connect(Target target);

// A file open for reading. Reads are pipelined: up to kReadAhead requests of kReadChunk
// bytes stay in flight, within a call and across calls, each answer taken asking for the
// next chunk, so a reader pays the round trip once, not once per request or per call.
// Other commands on the session may run between calls; what the reader is owed is then
// collected into its own store first. At most kReadAhead * kReadChunk bytes (4 MiB) are
// owed or stored per reader; seeking, a limit below what was asked and dropping the
// reader collect and drop what is owed.
class Reader {
 public:
  static constexpr std::uint32_t kReadChunk = 32 * 1024;
  static constexpr std::size_t kReadAhead = 128;

  virtual ~Reader() = default;
  // No request asks for bytes at or past `end` (a slice reader sets it; the default is
  // the whole file), so a short read never fetches megabytes it will drop. Lowering it
  // below what was asked collects what is owed; a failure there fails the next read.
  virtual void limit(std::uint64_t end) = 0;
  // Moves the position to an absolute offset; beyond the end is allowed.
  [[nodiscard]] virtual base::Status seek(std::uint64_t offset) = 0;
  // Up to out.size() bytes from the position; 0 only at the end of the file. A read may
  // answer fewer bytes than asked.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> out) = 0;
  [[nodiscard]] virtual std::uint64_t position() const = 0;
  // What the server said of the file when it was opened (its fstat answer); every field
  // empty when it said nothing.
  [[nodiscard]] virtual const Attrs& opened() const = 0;
  // The end of a read: what is at `path` now (links followed; none when the server
  // answers "No such file"), asked right before the file is closed, both in one round
  // trip. Nothing is read after; a close the server refuses is not reported.
  [[nodiscard]] virtual Result<std::optional<Attrs>> stat_and_close(std::string_view path) = 0;
};

// A file open for writing (created, or truncated when it exists). Bytes go out in
// requests as large as the server takes, each waiting for its answer, except the last
// one: it is held until close() and sent right before the CLOSE, so a small file's bytes
// and its close cost one round trip. A write's failure may therefore be reported by
// close().
class Writer {
 public:
  virtual ~Writer() = default;
  // Takes all of `bytes` at the position; what fills a whole request is sent.
  [[nodiscard]] virtual base::Status write(std::span<const char> bytes) = 0;
  // Sends what is held and closes the remote handle, and reports the server's answers
  // (a write's refusal first): only a success means every byte is in the file. With
  // `flush`, where the server offers "fsync@openssh.com", the file is forced to the
  // server's disk between the last write and the close, and a refusal of that fails the
  // close as well. Dropping a writer without close() closes it too, dropping what is held
  // and the answer.
  [[nodiscard]] virtual base::Status close(bool flush = false) = 0;
  [[nodiscard]] virtual std::uint64_t position() const = 0;
};

class Session {
 public:
  virtual ~Session() = default;

  // The server's absolute form of a path ("." is the login folder).
  [[nodiscard]] virtual Result<std::string> realpath(std::string_view path) = 0;
  // The path's attributes (links followed); none when the server answers "No such file"
  // (SSH_FX_NO_SUCH_FILE) and only then; any other failure is an error.
  [[nodiscard]] virtual Result<std::optional<Attrs>> stat(std::string_view path) = 0;
  // The same without following a final link.
  [[nodiscard]] virtual Result<std::optional<Attrs>> lstat(std::string_view path) = 0;
  // Every entry of one folder in the server's order, without ".", ".." and names that are
  // empty or hold "/", each handed to `take` as it comes. The listing is held to `tally`
  // (every entry counted, the deadline looked at before each request), and ends at the
  // first failure of the tally or of `take`, which is answered as it is.
  [[nodiscard]] virtual base::Status each_entry(std::string_view path, remote::ListingTally& tally,
                                                const std::function<base::Status(Attrs&&)>& take) = 0;
  // The same entries kept in a list, their names counted as the listing's kept text.
  [[nodiscard]] Result<std::vector<Attrs>> list(std::string_view path, remote::ListingTally& tally);
  // One listing on a clock and a tally of its own.
  [[nodiscard]] Result<std::vector<Attrs>> list(std::string_view path);
  [[nodiscard]] virtual Result<std::unique_ptr<Reader>> open_read(std::string_view path) = 0;
  // Creates or truncates the file; a new one gets `mode` before the server's umask.
  [[nodiscard]] virtual Result<std::unique_ptr<Writer>> open_write(std::string_view path, std::uint32_t mode) = 0;
  // A new folder with the access bits `mode` before the server's umask.
  [[nodiscard]] virtual base::Status mkdir(std::string_view path, std::uint32_t mode = 0755) = 0;
  [[nodiscard]] virtual base::Status rmdir(std::string_view path) = 0;
  // The access bits of what is at `path` (the protocol's SETSTAT, which follows a link).
  [[nodiscard]] virtual base::Status chmod(std::string_view path, std::uint32_t mode) = 0;
  [[nodiscard]] virtual base::Status remove(std::string_view path) = 0;
  // The text of the link at `path`, as it was written.
  [[nodiscard]] virtual Result<std::string> readlink(std::string_view path) = 0;
  // A new link at `link` holding `text`; a taken name fails. (OpenSSH's server takes the
  // request's two paths in the order opposite to the protocol's; the SSH library sends
  // them in the order the server it talks to expects.)
  [[nodiscard]] virtual base::Status symlink(std::string_view text, std::string_view link) = 0;
  // The protocol's plain rename: on OpenSSH servers it fails when `to` exists.
  [[nodiscard]] virtual base::Status rename(std::string_view from, std::string_view to) = 0;
  // Whether the server offers "posix-rename@openssh.com" (a rename that replaces `to`).
  [[nodiscard]] virtual bool posix_rename_offered() const = 0;
  // That extension: `from` takes the name `to` in one step, replacing a file there, so
  // `to` names the old file or the new one at every moment. Only when offered.
  [[nodiscard]] virtual base::Status posix_rename(std::string_view from, std::string_view to) = 0;
  // The session can carry no more requests (it timed out, or the connection or its SFTP
  // channel closed): every call fails, and whoever caches it should connect anew.
  [[nodiscard]] virtual bool broken() const = 0;
  // The ciphers the key exchange chose, "<client to server> <server to client>".
  [[nodiscard]] virtual std::string ciphers() = 0;
};

// The text of an SFTP status code (SSH_FX_*), e.g. 2 -> "No such file".
[[nodiscard]] std::string status_text(int code);

// The message of a failed request about `path`: "<path>: <error>", unless the session is
// broken, whose failures already name "<host>:<port>".
[[nodiscard]] inline std::string failure_at(const Session& session, std::string_view path, const std::string& error) {
  return session.broken() ? error : std::string(path) + ": " + error;
}

}  // namespace sftp

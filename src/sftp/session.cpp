/*
 * Implements Session on libssh over one shared Link. Most LinkedSession methods copy their path
 * arguments into std::string for the C calls, hold a Request on the link for the call, fail at
 * once when the link is broken, make one libssh call and turn a null or nonzero result into a
 * failure carrying the link's error text. Reads are handed to open_pipelined. Writes go through
 * SerialWriter, which holds the last partial chunk and sends it with an optional fsync and the
 * CLOSE in one batch. Listings run through each_entry under a ListingTally, and list() collects
 * what it hands out.
 */
#include "sftp/session.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "sftp/handles.hpp"
#include "sftp/own_requests.hpp"
#include "sftp/pipelined_reader.hpp"
#include "sftp/session_impl.hpp"

namespace sftp {

// Only the file-type bits are compared: 040755 & 0170000 is 040000, a folder; 0120777 gives
// 0120000, a link. Missing permissions make both answers false.
bool Attrs::is_dir() const { return permissions && (*permissions & 0170000U) == 0040000U; }
bool Attrs::is_link() const { return permissions && (*permissions & 0170000U) == 0120000U; }

namespace {

// Copies only the fields whose flag bit the server set; the rest stay empty optionals. uid and gid
// share one flag, so they are present together or not at all.
Attrs attrs_of(sftp_attributes a) {
  Attrs out;
  if (a->name != nullptr) out.name = a->name;
  if ((a->flags & SSH_FILEXFER_ATTR_SIZE) != 0) out.size = a->size;
  if ((a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0) out.permissions = a->permissions;
  if ((a->flags & SSH_FILEXFER_ATTR_ACMODTIME) != 0) out.mtime = a->mtime;
  if ((a->flags & SSH_FILEXFER_ATTR_UIDGID) != 0) {
    out.uid = a->uid;
    out.gid = a->gid;
  }
  return out;
}

// Full requests go out one at a time, each waiting for its answer; the last, shorter one
// is held until close() and sent with the CLOSE right behind it, both answers read after,
// so a small file costs one round trip for its bytes and its close together. The server
// handles a channel's requests in the order sent: the CLOSE finds every byte written, and
// a flush sent between them finds every byte too.
class SerialWriter final : public Writer {
 public:
  SerialWriter(std::shared_ptr<Link> link, sftp_file file, bool fsync_offered)
      : link_(std::move(link)), file_(file), fsync_offered_(fsync_offered) {}
  // Reached without close(): the held bytes are never sent, and the handle is released while a
  // Request is held on the link.
  ~SerialWriter() override {
    if (file_) {
      Request request(*link_);
      file_.reset();
    }
  }

  // Each time held_ fills a whole chunk it is sent and answered before more is taken. Example:
  // 600000 bytes into an empty writer send 260096, then 260096, and leave 79808 held.
  base::Status write(std::span<const char> bytes) override {
    if (!file_) return base::fail("The file is closed");
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kWriteChunk - held_.size());
      held_.insert(held_.end(), bytes.data(), bytes.data() + n);
      bytes = bytes.subspan(n);
      // A partial chunk stays held for a later write or for close().
      if (held_.size() < kWriteChunk) break;
      if (auto sent = send_held(); !sent) return sent;
    }
    return {};
  }

  base::Status close(bool flush) override {
    if (!file_) return base::fail("The file is closed");
    Request request(*link_);
    if (link_->broken) return base::fail(link_->error_text());
    // The handle is closed by the request below, whatever comes of it: the file is let
    // go without libssh sending a close of its own.
    const std::string handle(static_cast<const char*>(ssh_string_data(file_->handle)), ssh_string_len(file_->handle));
    ssh_string_free(file_->handle);
    file_->handle = nullptr;
    file_.reset();
    // An id of 0 marks a request that was not built, so its answer is not read below.
    std::uint32_t write_id = 0;
    std::vector<char> out;
    if (!held_.empty()) {
      write_id = next_request_id(*link_);
      OwnPacket w(kFxpWrite, write_id, handle.size() + held_.size() + 16);
      w.put_string(handle);
      // The held bytes start at pos_, the end of what send_held already sent.
      w.put_u64(pos_);
      w.put_string(std::string_view(held_.data(), held_.size()));
      const auto bytes = w.finished();
      out.assign(bytes.begin(), bytes.end());
    }
    std::uint32_t fsync_id = 0;
    if (flush && fsync_offered_) {
      fsync_id = next_request_id(*link_);
      OwnPacket f(kFxpExtended, fsync_id, handle.size() + 32);
      f.put_string("fsync@openssh.com");
      f.put_string(handle);
      const auto fsync_bytes = f.finished();
      out.insert(out.end(), fsync_bytes.begin(), fsync_bytes.end());
    }
    const std::uint32_t close_id = next_request_id(*link_);
    OwnPacket c(kFxpClose, close_id, handle.size() + 4);
    c.put_string(handle);
    const auto close_bytes = c.finished();
    out.insert(out.end(), close_bytes.begin(), close_bytes.end());
    // One send carries the write, the flush and the close, so the server handles them back to back
    // in that order and their answers cost one round trip.
    if (auto sent = send_own(*link_, out); !sent) return sent;
    // Keeps the first refusal in sending order. A refused write (status 4) followed by a
    // successful close reports status_text(4).
    std::uint32_t failed = 0;
    if (write_id != 0) {
      auto written = own_status(*link_, write_id, "a write");
      if (!written) return base::fail(written.error());
      request.answered();
      failed = *written;
      // pos_ moves past the held bytes even when the write was refused, so position() gives the
      // same value before and after close().
      pos_ += held_.size();
      held_.clear();
    }
    if (fsync_id != 0) {
      auto synced = own_status(*link_, fsync_id, "a flush");
      if (!synced) return base::fail(synced.error());
      request.answered();
      if (failed == 0) failed = *synced;
    }
    auto closed = own_status(*link_, close_id, "a close");
    if (!closed) return base::fail(closed.error());
    request.answered();
    if (failed == 0) failed = *closed;
    if (failed != 0) return base::fail(status_text(static_cast<int>(failed)));
    return {};
  }

  // Counts the held bytes as written, so this is the offset the next write lands at.
  [[nodiscard]] std::uint64_t position() const override { return pos_ + held_.size(); }

 private:
  // OpenSSH takes writes of up to 255 KiB less its header in one request.
  static constexpr std::size_t kWriteChunk = 255 * 1024 - 1024;

  // The held bytes as one request, waiting for its answer.
  base::Status send_held() {
    // sftp_write may take fewer bytes than given, so the loop goes on until held_ is used up. Each
    // accepted piece advances pos_, and a result of 0 or less ends the call with the link's error.
    Request request(*link_);
    if (link_->broken) return base::fail(link_->error_text());
    std::span<const char> bytes(held_);
    while (!bytes.empty()) {
      const ssize_t put = sftp_write(file_.get(), bytes.data(), bytes.size());
      if (put <= 0) return base::fail(link_->error_text());
      bytes = bytes.subspan(static_cast<std::size_t>(put));
      pos_ += static_cast<std::uint64_t>(put);
      request.answered();
    }
    held_.clear();
    return {};
  }

  std::shared_ptr<Link> link_;
  FilePtr file_;
  std::uint64_t pos_ = 0;   // the bytes sent
  std::vector<char> held_;  // the bytes after them, not sent yet
  bool fsync_offered_;      // the server offers "fsync@openssh.com"
};

}  // namespace

// Each extension is looked up once, for version "1", when the session is built. fsync_ is passed
// to every writer opened later.
LinkedSession::LinkedSession(std::shared_ptr<Link> link) : link_(std::move(link)) {
  posix_rename_ = sftp_extension_supported(link_->sftp.get(), "posix-rename@openssh.com", "1") != 0;
  fsync_ = sftp_extension_supported(link_->sftp.get(), "fsync@openssh.com", "1") != 0;
}

Result<std::string> LinkedSession::realpath(std::string_view path) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  char* real = sftp_canonicalize_path(link_->sftp.get(), p.c_str());
  if (real == nullptr) return base::fail(link_->error_text());
  std::string out(real);
  ssh_string_free_char(real);
  return out;
}

// Only SSH_FX_NO_SUCH_FILE becomes an empty answer; any other null result from stat or lstat is a
// failure.
Result<std::optional<Attrs>> LinkedSession::stat_with(std::string_view path, bool follow) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  SftpAttrsPtr a(follow ? sftp_stat(link_->sftp.get(), p.c_str()) : sftp_lstat(link_->sftp.get(), p.c_str()));
  if (!a) {
    if (link_->status_code() == SSH_FX_NO_SUCH_FILE) return std::optional<Attrs>();
    return base::fail(link_->error_text());
  }
  return std::optional<Attrs>(attrs_of(a.get()));
}

Result<std::optional<Attrs>> LinkedSession::stat(std::string_view path) { return stat_with(path, true); }
Result<std::optional<Attrs>> LinkedSession::lstat(std::string_view path) { return stat_with(path, false); }

Result<std::vector<Attrs>> Session::list(std::string_view path, remote::ListingTally& tally) {
  std::vector<Attrs> out;
  auto listed = each_entry(path, tally, [&](Attrs&& a) -> base::Status {
    if (auto kept = tally.keep(a.name.size()); !kept) return kept;
    out.push_back(std::move(a));
    return {};
  });
  if (!listed) return base::fail(listed.error());
  return out;
}

Result<std::vector<Attrs>> Session::list(std::string_view path) {
  remote::ListingTally tally{std::string(path)};
  return list(path, tally);
}

base::Status LinkedSession::each_entry(std::string_view path, remote::ListingTally& tally,
                                       const std::function<base::Status(Attrs&&)>& take) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  sftp_session s = link_->sftp.get();
  sftp_dir dir = sftp_opendir(s, p.c_str());
  if (dir == nullptr) return base::fail(link_->error_text());
  // Opening the folder is an answered request even if reading it fails later.
  request.answered();
  std::string failed;
  bool server_failed = false;
  for (;;) {
    // A server may answer every READDIR with more names and never the end: the tally's
    // deadline and entry bound end such a folder.
    if (auto on = tally.in_time(); !on) {
      failed = on.error();
      break;
    }
    SftpAttrsPtr a(sftp_readdir(s, dir));
    if (!a) {
      // A null entry with the end flag set is the normal end of the folder. Otherwise the server
      // or the link failed, and the request is then not marked answered below.
      if (sftp_dir_eof(dir) == 0) {
        failed = link_->error_text();
        server_failed = true;
      }
      break;
    }
    request.answered();
    const std::string_view name = a->name != nullptr ? a->name : "";
    // Skipped names reach neither the tally nor `take`, so they do not count toward its entry
    // bound.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
    // The tally counts the entry before `take` sees it. When the count fails, `take` is not called
    // and the listing stops with the tally's error.
    auto taken = tally.count();
    if (taken) taken = take(attrs_of(a.get()));
    if (!taken) {
      failed = taken.error();
      break;
    }
  }
  if (!server_failed) request.answered();
  // Every path that opened the folder reaches this close, failures included, and the error is
  // returned after it.
  sftp_closedir(dir);
  if (!failed.empty()) return base::fail(failed);
  return {};
}

Result<std::unique_ptr<Reader>> LinkedSession::open_read(std::string_view path) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  sftp_file f = sftp_open(link_->sftp.get(), p.c_str(), O_RDONLY, 0);
  if (f == nullptr) return base::fail(link_->error_text());
  request.answered();
  Attrs opened;
  // A failed fstat is not an error: the reader's opened() then has every field empty.
  if (SftpAttrsPtr a(sftp_fstat(f)); a) opened = attrs_of(a.get());
  return open_pipelined(link_, f, std::move(opened));
}

Result<std::unique_ptr<Writer>> LinkedSession::open_write(std::string_view path, std::uint32_t mode) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  sftp_file f =
      sftp_open(link_->sftp.get(), p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode & 07777U));
  if (f == nullptr) return base::fail(link_->error_text());
  return std::unique_ptr<Writer>(std::make_unique<SerialWriter>(link_, f, fsync_));
}

base::Status LinkedSession::mkdir(std::string_view path, std::uint32_t mode) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  // Only the access bits 0777 go to mkdir, while chmod below passes 07777.
  if (sftp_mkdir(link_->sftp.get(), p.c_str(), static_cast<mode_t>(mode & 0777U)) != 0)
    return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::rmdir(std::string_view path) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  if (sftp_rmdir(link_->sftp.get(), p.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::chmod(std::string_view path, std::uint32_t mode) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  if (sftp_chmod(link_->sftp.get(), p.c_str(), static_cast<mode_t>(mode & 07777U)) != 0)
    return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::remove(std::string_view path) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  if (sftp_unlink(link_->sftp.get(), p.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

Result<std::string> LinkedSession::readlink(std::string_view path) {
  const std::string p(path);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  char* text = sftp_readlink(link_->sftp.get(), p.c_str());
  if (text == nullptr) return base::fail(link_->error_text());
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

base::Status LinkedSession::symlink(std::string_view text, std::string_view link) {
  const std::string t(text), l(link);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  if (sftp_symlink(link_->sftp.get(), t.c_str(), l.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::rename(std::string_view from, std::string_view to) {
  const std::string a(from), b(to);
  Request request(*link_);
  if (link_->broken) return base::fail(link_->error_text());
  if (sftp_rename(link_->sftp.get(), a.c_str(), b.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

std::string LinkedSession::ciphers() {
  // Takes the link's mutex directly and skips the broken check. A direction the library does not
  // report shows as "?".
  const std::lock_guard guard(link_->mutex);
  const char* out = ssh_get_cipher_out(link_->ssh.get());
  const char* in = ssh_get_cipher_in(link_->ssh.get());
  return std::string(out != nullptr ? out : "?") + " " + (in != nullptr ? in : "?");
}

}  // namespace sftp

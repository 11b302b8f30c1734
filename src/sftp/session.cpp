#include "sftp/session.hpp"

#include <fcntl.h>

#include <algorithm>
#include <deque>

#include "sftp/handles.hpp"
#include "sftp/session_impl.hpp"

namespace sftp {

bool Attrs::is_dir() const { return permissions && (*permissions & 0170000U) == 0040000U; }
bool Attrs::is_link() const { return permissions && (*permissions & 0170000U) == 0120000U; }

namespace {

Attrs attrs_of(sftp_attributes a) {
  Attrs out;
  if (a->name != nullptr) out.name = a->name;
  if ((a->flags & SSH_FILEXFER_ATTR_SIZE) != 0) out.size = a->size;
  if ((a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0) out.permissions = a->permissions;
  if ((a->flags & SSH_FILEXFER_ATTR_ACMODTIME) != 0) out.mtime = a->mtime;
  return out;
}

struct FileClose {
  void operator()(sftp_file f) const { sftp_close(f); }
};
using FilePtr = std::unique_ptr<sftp_file_struct, FileClose>;

class PipelinedReader final : public Reader {
 public:
  PipelinedReader(std::shared_ptr<Link> link, sftp_file file) : link_(std::move(link)), file_(file) {}

  ~PipelinedReader() override {
    std::lock_guard guard(link_->mutex);
    drain_locked();
    file_.reset();
  }

  void limit(std::uint64_t end) override { end_ = end; }

  base::Status seek(std::uint64_t offset) override {
    if (offset == pos_ && error_.empty()) return {};
    std::lock_guard guard(link_->mutex);
    drain_locked();
    carry_.clear();
    carry_at_ = 0;
    pos_ = next_ = offset;
    eof_ = false;
    if (sftp_seek64(file_.get(), offset) != 0) return base::fail(link_->error_text());
    return {};
  }

  Result<std::size_t> read(std::span<char> out) override {
    if (!error_.empty()) return base::fail(error_);
    if (out.empty() || eof_ || pos_ >= end_) return std::size_t{0};
    if (!carry_.empty()) return from_carry(out);
    std::lock_guard guard(link_->mutex);
    if (auto issued = fill_locked(); !issued) return fail_locked(issued.error());
    if (inflight_.empty()) return std::size_t{0};
    const Pending front = inflight_.front();
    inflight_.pop_front();
    // A reply never holds more than was asked; read it straight into the caller's buffer
    // when it fits, else into the carry buffer.
    char* into = out.data();
    if (out.size() < front.len) {
      carry_.resize(front.len);
      into = carry_.data();
    }
    const int got = sftp_async_read(file_.get(), into, front.len, front.id);
    if (got < 0) {
      carry_.clear();
      return fail_locked(link_->error_text());
    }
    const auto n = static_cast<std::size_t>(got);
    if (n == 0) {
      carry_.clear();
      eof_ = true;
      drain_locked();
      return std::size_t{0};
    }
    pos_ += n;
    if (n < front.len) {
      // A short answer that is not the end: the requests after it ask for the wrong
      // bytes. Drop them and go on from here.
      drain_locked();
      next_ = pos_;
      if (sftp_seek64(file_.get(), next_) != 0) return fail_locked(link_->error_text());
    }
    if (into == carry_.data()) {
      carry_.resize(n);
      carry_at_ = 0;
      pos_ -= n;  // from_carry counts what it hands out
      return from_carry(out);
    }
    return n;
  }

  [[nodiscard]] std::uint64_t position() const override { return pos_; }

 private:
  struct Pending {
    std::uint32_t id;
    std::uint32_t len;
  };

  std::size_t from_carry(std::span<char> out) {
    const std::size_t n = std::min(out.size(), carry_.size() - carry_at_);
    std::copy_n(carry_.data() + carry_at_, n, out.data());
    carry_at_ += n;
    pos_ += n;
    if (carry_at_ == carry_.size()) {
      carry_.clear();
      carry_at_ = 0;
    }
    return n;
  }

  // Keeps up to kReadAhead requests in flight ahead of the position, none past `end_`.
  base::Status fill_locked() {
    while (inflight_.size() < kReadAhead && next_ < end_) {
      const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunk, end_ - next_));
      const int id = sftp_async_read_begin(file_.get(), len);
      if (id < 0) return base::fail(link_->error_text());
      inflight_.push_back({static_cast<std::uint32_t>(id), len});
      next_ += len;
    }
    return {};
  }

  // Collects the answers still owed, so none is left queued in the session. Stops at
  // the first failure: the link is then broken and waiting on it gains nothing.
  void drain_locked() {
    std::vector<char> scratch;
    while (!inflight_.empty()) {
      const Pending p = inflight_.front();
      inflight_.pop_front();
      scratch.resize(p.len);
      if (sftp_async_read(file_.get(), scratch.data(), p.len, p.id) < 0) {
        inflight_.clear();
        break;
      }
    }
    next_ = pos_;
    if (file_) sftp_seek64(file_.get(), next_);
  }

  std::unexpected<std::string> fail_locked(std::string text) {
    inflight_.clear();
    error_ = std::move(text);
    return base::fail(error_);
  }

  std::shared_ptr<Link> link_;
  FilePtr file_;
  std::deque<Pending> inflight_;
  std::uint64_t pos_ = 0;   // the next byte read() hands out
  std::uint64_t next_ = 0;  // the offset the next request asks for
  std::uint64_t end_ = UINT64_MAX;
  bool eof_ = false;
  std::vector<char> carry_;
  std::size_t carry_at_ = 0;
  std::string error_;
};

class SerialWriter final : public Writer {
 public:
  SerialWriter(std::shared_ptr<Link> link, sftp_file file) : link_(std::move(link)), file_(file) {}
  ~SerialWriter() override {
    if (file_) {
      std::lock_guard guard(link_->mutex);
      file_.reset();
    }
  }

  base::Status write(std::span<const char> bytes) override {
    if (!file_) return base::fail("The file is closed");
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kWriteChunk);
      std::lock_guard guard(link_->mutex);
      const ssize_t put = sftp_write(file_.get(), bytes.data(), n);
      if (put <= 0) return base::fail(link_->error_text());
      bytes = bytes.subspan(static_cast<std::size_t>(put));
      pos_ += static_cast<std::uint64_t>(put);
    }
    return {};
  }

  base::Status close() override {
    if (!file_) return base::fail("The file is closed");
    std::lock_guard guard(link_->mutex);
    const int rc = sftp_close(file_.release());
    if (rc != 0) return base::fail(link_->error_text());
    return {};
  }

  [[nodiscard]] std::uint64_t position() const override { return pos_; }

 private:
  // OpenSSH takes writes of up to 255 KiB less its header in one request.
  static constexpr std::size_t kWriteChunk = 255 * 1024 - 1024;

  std::shared_ptr<Link> link_;
  FilePtr file_;
  std::uint64_t pos_ = 0;
};

}  // namespace

LinkedSession::LinkedSession(std::shared_ptr<Link> link) : link_(std::move(link)) {
  posix_rename_ = sftp_extension_supported(link_->sftp.get(), "posix-rename@openssh.com", "1") != 0;
}

Result<std::string> LinkedSession::realpath(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  char* real = sftp_canonicalize_path(link_->sftp.get(), p.c_str());
  if (real == nullptr) return base::fail(link_->error_text());
  std::string out(real);
  ssh_string_free_char(real);
  return out;
}

Result<std::optional<Attrs>> LinkedSession::stat_with(std::string_view path, bool follow) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  SftpAttrsPtr a(follow ? sftp_stat(link_->sftp.get(), p.c_str()) : sftp_lstat(link_->sftp.get(), p.c_str()));
  if (!a) {
    if (link_->status_code() == SSH_FX_NO_SUCH_FILE) return std::optional<Attrs>();
    return base::fail(link_->error_text());
  }
  return std::optional<Attrs>(attrs_of(a.get()));
}

Result<std::optional<Attrs>> LinkedSession::stat(std::string_view path) { return stat_with(path, true); }
Result<std::optional<Attrs>> LinkedSession::lstat(std::string_view path) { return stat_with(path, false); }

Result<std::vector<Attrs>> LinkedSession::list(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  sftp_session s = link_->sftp.get();
  sftp_dir dir = sftp_opendir(s, p.c_str());
  if (dir == nullptr) return base::fail(link_->error_text());
  std::vector<Attrs> out;
  std::string failed;
  for (;;) {
    SftpAttrsPtr a(sftp_readdir(s, dir));
    if (!a) {
      if (sftp_dir_eof(dir) == 0) failed = link_->error_text();
      break;
    }
    const std::string_view name = a->name != nullptr ? a->name : "";
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
    out.push_back(attrs_of(a.get()));
  }
  sftp_closedir(dir);
  if (!failed.empty()) return base::fail(failed);
  return out;
}

Result<std::unique_ptr<Reader>> LinkedSession::open_read(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  sftp_file f = sftp_open(link_->sftp.get(), p.c_str(), O_RDONLY, 0);
  if (f == nullptr) return base::fail(link_->error_text());
  return std::unique_ptr<Reader>(std::make_unique<PipelinedReader>(link_, f));
}

Result<std::unique_ptr<Writer>> LinkedSession::open_write(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  sftp_file f = sftp_open(link_->sftp.get(), p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (f == nullptr) return base::fail(link_->error_text());
  return std::unique_ptr<Writer>(std::make_unique<SerialWriter>(link_, f));
}

base::Status LinkedSession::mkdir(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  if (sftp_mkdir(link_->sftp.get(), p.c_str(), 0755) != 0) return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::rmdir(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  if (sftp_rmdir(link_->sftp.get(), p.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::remove(std::string_view path) {
  const std::string p(path);
  std::lock_guard guard(link_->mutex);
  if (sftp_unlink(link_->sftp.get(), p.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

base::Status LinkedSession::rename(std::string_view from, std::string_view to) {
  const std::string a(from), b(to);
  std::lock_guard guard(link_->mutex);
  if (sftp_rename(link_->sftp.get(), a.c_str(), b.c_str()) != 0) return base::fail(link_->error_text());
  return {};
}

}  // namespace sftp

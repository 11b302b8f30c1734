// The pipelined reader of an SFTP file: requests kept in flight across calls, answers
// owed to it collected by whoever takes the link's lock next (see Owed).
#include "sftp/pipelined_reader.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sftp/own_requests.hpp"

namespace sftp {
namespace {

// How many bytes the server may send on the SFTP channel ahead of what we have taken
// from it. libssh keeps the window at 1,280,000 bytes at most and widens it only once it
// is nearly used up, which leaves a long round trip idle; this keeps it wide enough for
// two readers' full pipelines at once.
constexpr std::uint32_t kWindowBytes = 8 * 1024 * 1024;

// Keeps the channel's receive window at kWindowBytes, with the link's lock held: called
// with the bytes a reader took from the channel since its last call, it widens the window
// again once a quarter of it has been used, and on the link's first read. A read of the
// channel's stderr stream (the "sftp" subsystem sends nothing there) asking for
// kWindowBytes grows the window to that (one WINDOW_ADJUST, sent only when the window and
// what is buffered fall short of it), then takes the packets that have come without
// waiting and returns. Should stderr bytes come after all, they land in the scratch and
// are dropped, which is all they deserve. The SFTP client owns the channel by now.
[[nodiscard]] bool keep_window_wide(Link& link, std::uint64_t taken) {
  link.taken_since_widened += taken;
  if (link.window_scratch && link.taken_since_widened < kWindowBytes / 4) return true;
  if (!link.window_scratch) link.window_scratch = std::make_unique_for_overwrite<char[]>(kWindowBytes);
  link.taken_since_widened = 0;
  // Nothing waiting answers SSH_AGAIN or 0; only SSH_ERROR is a failure.
  return ssh_channel_read_timeout(link.sftp->channel, link.window_scratch.get(), kWindowBytes, 1, 0) != SSH_ERROR;
}

class PipelinedReader final : public Reader, public Owed {
 public:
  // `opened`: the file's attributes when it was opened; no request asks past the size
  // past it (a file that grows meanwhile is read to its size at opening). Made with the
  // link's lock held.
  PipelinedReader(std::shared_ptr<Link> link, sftp_file file, Attrs opened)
      : link_(std::move(link)),
        file_(file),
        opened_(std::move(opened)),
        size_(opened_.size.value_or(UINT64_MAX)),
        end_(size_) {
    link_->owing.push_back(this);
  }

  ~PipelinedReader() override {
    Request request(*link_, this);
    // Answers still owed are collected, so that none is left to stall another wait; a
    // broken link has none to give.
    if (!link_->broken && file_) static_cast<void>(drop_owed(request));
    std::erase(link_->owing, static_cast<Owed*>(this));
    file_.reset();
  }

  void limit(std::uint64_t end) override {
    end_ = std::min(end, size_);
    if (next_ask_ <= end_) return;
    // Requests already ask past the new end: their answers are collected and dropped,
    // and reading goes on from the position with requests below the end only.
    Request request(*link_, this);
    if (auto dropped = drop_owed(request); !dropped && error_.empty()) error_ = dropped.error();
  }

  base::Status seek(std::uint64_t offset) override {
    if (!error_.empty()) return base::fail(error_);
    if (offset == pos_) {
      eof_at_ = UINT64_MAX;  // the file may have grown since
      return {};
    }
    // Under the lock even when nothing seems owed: another command may be collecting
    // this reader's answers right now.
    Request request(*link_, this);
    if (auto dropped = drop_owed(request); !dropped) {
      error_ = dropped.error();
      return base::fail(error_);
    }
    carry_.clear();
    carry_from_ = 0;
    pos_ = offset;
    next_ask_ = offset;
    eof_at_ = UINT64_MAX;
    return {};
  }

  // Up to kReadAhead requests of kReadChunk bytes stay in flight, across calls too: each
  // answer taken asks for the next chunk, and a call that has filled its buffer leaves
  // the requests after it owed, so the next call finds its first answers on the way and
  // a caller's 1 MiB reads pay no round trip each. Other commands on the session may run
  // between calls; they first collect what is owed into this reader's store (see Owed).
  // Bytes owed or stored per reader stay at most kReadAhead * kReadChunk (4 MiB), plus
  // one answer's worth kept for the next call when it did not fit.
  Result<std::size_t> read(std::span<char> out) override {
    if (!error_.empty()) return base::fail(error_);
    const std::uint64_t stop = std::min(end_, eof_at_);
    if (out.empty() || pos_ >= stop) return std::size_t{0};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), stop - pos_));
    Request request(*link_, this);
    if (link_->broken && stored_.empty() && carry_.empty()) return fail_locked(link_->error_text());
    std::size_t filled = take_carry(out.first(want));
    if (!link_->broken && !keep_window_wide(*link_, 0)) return fail_locked(link_->error_text());
    if (auto asked = ask_ahead(); !asked) return fail_locked(asked.error());
    while (filled < want && (!stored_.empty() || !in_flight_.empty())) {
      const std::size_t room = want - filled;
      std::uint64_t offset = 0;
      std::uint32_t len = 0;
      std::size_t n = 0;
      if (!stored_.empty()) {
        // Answers collected while another command ran come first: they were asked first.
        Stored a = std::move(stored_.front());
        stored_.pop_front();
        if (!a.error.empty()) return fail_locked(std::move(a.error));
        offset = a.offset;
        len = a.len;
        n = a.bytes.size();
        carry_ = std::move(a.bytes);
        carry_from_ = 0;
        filled += take_carry(out.subspan(filled, room));
      } else {
        const Asked next = in_flight_.front();
        in_flight_.pop_front();
        offset = next.offset;
        len = next.len;
        const bool direct = room >= next.len;
        if (!direct) carry_.resize(next.len);
        char* into = direct ? out.data() + filled : carry_.data();
        // Each answer is a request of its own: 10 s of silence ends the read, not 10 s in all.
        const int got = collect(next, into);
        if (got < 0) return fail_locked(link_->error_text());
        request.answered();
        n = static_cast<std::size_t>(got);
        if (direct) {
          filled += n;
        } else {
          carry_.resize(n);
          filled += take_carry(out.subspan(filled, room));
        }
        if (!keep_window_wide(*link_, n)) return fail_locked(link_->error_text());
      }
      if (n < len) {
        // A short answer: the server has no more bytes there (none at all means the end
        // of the file). The requests after it ask for the wrong bytes; their answers are
        // dropped and reading goes on from what this one gave.
        if (n == 0) eof_at_ = offset;
        if (auto dropped = drop_owed(request); !dropped) return fail_locked(dropped.error());
        next_ask_ = offset + n;
        break;
      }
      if (auto asked = ask_ahead(); !asked) return fail_locked(asked.error());
    }
    // The buffer is full: the requests for what follows go out now, owed until the next
    // call.
    if (auto asked = ask_ahead(); !asked) return fail_locked(asked.error());
    pos_ += filled;
    return filled;
  }

  [[nodiscard]] std::uint64_t position() const override { return pos_; }
  [[nodiscard]] const Attrs& opened() const override { return opened_; }

  // The STAT and the CLOSE go out back to back, once every answer owed is collected (so
  // theirs are the next to come); the handle is then let go without libssh sending a
  // close of its own.
  Result<std::optional<Attrs>> stat_and_close(std::string_view path) override {
    if (!file_) return base::fail("The file is closed");
    Request request(*link_, this);
    if (link_->broken) return base::fail(link_->error_text());
    if (auto dropped = drop_owed(request); !dropped) return base::fail(dropped.error());
    if (link_->broken) return base::fail(link_->error_text());
    const std::string handle(static_cast<const char*>(ssh_string_data(file_->handle)), ssh_string_len(file_->handle));
    ssh_string_free(file_->handle);
    file_->handle = nullptr;
    file_.reset();
    error_ = "The file is closed";
    const std::uint32_t stat_id = next_request_id(*link_);
    OwnPacket stat(kFxpStat, stat_id, path.size() + 4);
    stat.put_string(path);
    const auto stat_bytes = stat.finished();
    std::vector<char> out(stat_bytes.begin(), stat_bytes.end());
    const std::uint32_t close_id = next_request_id(*link_);
    OwnPacket close(kFxpClose, close_id, handle.size() + 4);
    close.put_string(handle);
    const auto close_bytes = close.finished();
    out.insert(out.end(), close_bytes.begin(), close_bytes.end());
    if (auto sent = send_own(*link_, out); !sent) return base::fail(sent.error());
    auto now = own_attrs(*link_, stat_id, "a stat");
    if (!now && link_->broken) return now;
    request.answered();
    auto closed = own_status(*link_, close_id, "a close");
    if (!closed) return base::fail(closed.error());
    request.answered();
    return now;
  }

  void collect_owed(Deadline& deadline) override {
    while (!in_flight_.empty()) {
      const Asked a = in_flight_.front();
      in_flight_.pop_front();
      Stored s{a.offset, a.len, std::vector<char>(a.len), {}};
      const int got = collect(a, s.bytes.data());
      if (got < 0) {
        s.bytes.clear();
        s.error = link_->error_text();
        stored_.push_back(std::move(s));
        // A server's refusal of one request leaves the others to answer; a broken link
        // answers none.
        if (link_->broken) in_flight_.clear();
        continue;
      }
      deadline.renew();
      s.bytes.resize(static_cast<std::size_t>(got));
      stored_.push_back(std::move(s));
    }
  }

 private:
  // A request sent and not yet answered; they are answered in the order sent.
  struct Asked {
    std::uint32_t id;
    std::uint64_t offset;
    std::uint32_t len;
  };
  // An answer collected while another command held the link: its bytes, or the failure.
  struct Stored {
    std::uint64_t offset;
    std::uint32_t len;
    std::vector<char> bytes;
    std::string error;
  };

  // Hands out what an earlier answer gave beyond a buffer, which starts at pos_ + what
  // the call has filled.
  std::size_t take_carry(std::span<char> out) {
    const std::size_t n = std::min(out.size(), carry_.size() - carry_from_);
    std::copy_n(carry_.data() + carry_from_, n, out.data());
    carry_from_ += n;
    if (carry_from_ == carry_.size()) {
      carry_.clear();
      carry_from_ = 0;
    }
    return n;
  }

  // Sends requests until kReadAhead are owed or the next would start at the end. The
  // requests cover the bytes after the carried and stored ones without a gap.
  base::Status ask_ahead() {
    // A broken link takes no more requests; what was stored is still handed out.
    if (link_->broken) return {};
    const std::uint64_t stop = std::min(end_, eof_at_);
    while (in_flight_.size() + stored_.size() < kReadAhead && next_ask_ < stop) {
      const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunk, stop - next_ask_));
      // libssh sends the file's own offset, which its answers move: ours is set each time.
      if (sftp_seek64(file_.get(), next_ask_) != 0) return base::fail(link_->error_text());
      const int id = sftp_async_read_begin(file_.get(), len);
      if (id < 0) return base::fail(link_->error_text());
      in_flight_.push_back({static_cast<std::uint32_t>(id), next_ask_, len});
      next_ask_ += len;
    }
    return {};
  }

  // Takes one answer into `into` (room for a.len bytes): its byte count, or -1.
  int collect(const Asked& a, char* into) {
    // After an end-of-file answer libssh answers every later wait of the file with 0 at
    // once, leaving the server's answer queued for ever; seeking clears that.
    if (sftp_seek64(file_.get(), a.offset) != 0) return -1;
    return sftp_async_read(file_.get(), into, a.len, a.id);
  }

  // Collects every answer still owed and drops it with the stored ones; reading then
  // goes on after the carried bytes.
  base::Status drop_owed(Request& request) {
    stored_.clear();
    std::vector<char> scratch;
    std::string failed;
    while (!in_flight_.empty()) {
      const Asked a = in_flight_.front();
      in_flight_.pop_front();
      scratch.resize(a.len);
      if (collect(a, scratch.data()) < 0) {
        if (failed.empty()) failed = link_->error_text();
        if (link_->broken) in_flight_.clear();
        continue;
      }
      request.answered();
    }
    next_ask_ = pos_ + (carry_.size() - carry_from_);
    if (!failed.empty()) return base::fail(failed);
    return {};
  }

  std::unexpected<base::Error> fail_locked(std::string text) {
    error_ = std::move(text);
    return base::fail(error_);
  }

  std::shared_ptr<Link> link_;
  FilePtr file_;
  Attrs opened_;
  std::uint64_t size_;
  std::uint64_t end_;
  std::uint64_t pos_ = 0;       // the next byte read() hands out
  std::uint64_t next_ask_ = 0;  // where the next request starts
  // Where the server answered end of file; no request asks at or past it.
  std::uint64_t eof_at_ = UINT64_MAX;
  std::deque<Stored> stored_;    // answers collected for this reader by other commands
  std::deque<Asked> in_flight_;  // then the requests still owed, in the order sent
  std::vector<char> carry_;      // bytes from pos_ on, received beyond a caller's buffer
  std::size_t carry_from_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<Reader> open_pipelined(std::shared_ptr<Link> link, sftp_file file, Attrs opened) {
  return std::make_unique<PipelinedReader>(std::move(link), file, std::move(opened));
}

}  // namespace sftp

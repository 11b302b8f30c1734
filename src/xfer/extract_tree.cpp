#include "xfer/extract_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/entry_names.hpp"
#include "archive/zip_archive.hpp"
#include "archive/zip_entries.hpp"
#include "archive/zip_errors.hpp"
#include "base/make_dirs.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/copy_engine.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"
#include "fs/landing_queue.hpp"
#include "fs/pending_file.hpp"
#include "xfer/entry_prefetch.hpp"

namespace xfer {
namespace {

// The segments of a path stays_inside passed (none empty, "." or "..").
std::vector<std::string> segments_of(std::string_view rel) {
  std::vector<std::string> out;
  if (rel.empty()) return out;
  for (std::size_t pos = 0; pos <= rel.size();) {
    auto end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    out.emplace_back(rel.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t n, const std::string& target) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::fail(base::os_error_at(base::lossy_utf8(target), errno));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// The folders of one extraction, from the item's own path down. The folder that receives
// the item is opened by its path (links there are the user's); each folder below it is
// created and opened relative to the one above without following a link, so an entry
// can only ever land inside folders this walk has opened.
class FolderWalk {
 public:
  explicit FolderWalk(std::string dest) : dest_(std::move(dest)) {
    const auto parent = base::parent_of(dest_);
    top_ = parent.value_or("");
    item_name_ = base::file_name_of(dest_).value_or("");
  }

  // The open folder `segs` names below the receiving folder (the item's name first),
  // created when missing; it stays open for later entries. Failure is errno, or the
  // message of a folder that could not be entered (a link in the way).
  struct Opened {
    int fd = -1;
    int err = 0;
    std::string error;
  };

  Opened open(const std::vector<std::string>& segs) {
    if (!top_fd_) {
      if (!top_.empty()) {
        if (const int err = base::make_dirs(top_); err != 0) return {-1, err, {}};
      }
      top_fd_.reset(::open(top_.empty() ? "." : top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!top_fd_) return {-1, errno, {}};
    }
    if (segs.empty()) return {top_fd_.get(), 0, {}};
    // Start below the deepest folder already opened on the way.
    std::size_t depth = segs.size();
    int at = top_fd_.get();
    for (; depth > 0; --depth) {
      const auto it = opened_.find(key_of(segs, depth));
      if (it != opened_.end()) {
        at = it->second.get();
        break;
      }
    }
    if (depth == segs.size()) return {at, 0, {}};
    if (opened_.size() + segs.size() > kMaxOpen) {
      opened_.clear();  // keeps the descriptors bounded; the walk restarts from the top
      depth = 0;
      at = top_fd_.get();
    }
    std::string path = top_;
    for (std::size_t i = 0; i < depth; ++i) path = base::join_path(path, segs[i]);
    for (std::size_t i = depth; i < segs.size(); ++i) {
      const std::string& seg = segs[i];
      path = base::join_path(path, seg);
      auto next = fs::enter_folder(at, seg, path);
      if (!next) return {-1, 0, std::move(next).error()};
      at = next->get();
      opened_.emplace(key_of(segs, i + 1), std::move(*next));
    }
    return {at, 0, {}};
  }

  [[nodiscard]] const std::string& item_name() const { return item_name_; }

 private:
  std::string dest_;
  std::string top_;
  std::string item_name_;
  // The first `n` segments as one key ("/" cannot occur inside a segment).
  static std::string key_of(const std::vector<std::string>& segs, std::size_t n) {
    std::string key;
    for (std::size_t i = 0; i < n; ++i) {
      key += segs[i];
      key += '/';
    }
    return key;
  }

  static constexpr std::size_t kMaxOpen = 256;
  base::UniqueFd top_fd_;
  std::unordered_map<std::string, base::UniqueFd> opened_;
};

// Where the bytes of one file entry come from, read by read: the archive itself, read
// as the file is written, or the bytes a helper inflated ahead, replayed read by read.
class EntryBytes {
 public:
  EntryBytes(archive::EntryReader reader, std::span<std::uint8_t> buf) : reader_(std::move(reader)), buf_(buf) {}
  explicit EntryBytes(InflatedEntry inflated) : inflated_(std::move(inflated)) {}

  // The next read's bytes; empty at the end of the entry (its CRC-32 matched).
  [[nodiscard]] Result<std::span<const std::uint8_t>> next() {
    if (reader_) {
      const auto n = reader_->read(buf_);
      if (!n) return base::fail(n.error());
      return std::span<const std::uint8_t>(buf_.data(), *n);
    }
    if (read_ < inflated_.reads.size()) {
      const std::span<const std::uint8_t> out(inflated_.bytes.get() + at_, inflated_.reads[read_]);
      at_ += inflated_.reads[read_++];
      return out;
    }
    if (inflated_.read_error) return base::fail(*inflated_.read_error);
    return std::span<const std::uint8_t>{};
  }

 private:
  std::optional<archive::EntryReader> reader_;
  std::span<std::uint8_t> buf_;
  InflatedEntry inflated_;
  std::size_t read_ = 0;
  std::size_t at_ = 0;
};

// The file entry `index` written to `name` inside `dir`, chunk by chunk, through a
// replacing file: inflated ahead when a helper has it, else read here.
base::Status extract_file(const archive::ZipArchive& zip, std::size_t index, EntryPrefetch& ahead, int dir,
                          const std::string& name, const std::string& target, fs::Landing how, fs::Job& job,
                          const fs::ProgressFn& progress) {
  const std::string shown = base::lossy_utf8(target);
  const auto open_failed = [&](const std::string& why) {
    return base::fail(std::string(zip.record(index).name) + ": " + why);
  };
  std::optional<EntryBytes> bytes;
  if (auto inflated = ahead.take(index)) {
    if (inflated->open_error) return open_failed(*inflated->open_error);
    bytes.emplace(std::move(*inflated));
  } else {
    auto reader = zip.open_entry(index);
    if (!reader) return open_failed(reader.error());
    bytes.emplace(std::move(*reader), job.buffer());
  }
  // An entry made on Unix keeps its permission bits; any other gets what a new file gets.
  const std::uint32_t unix_mode = zip.record(index).unix_mode;
  const unsigned mode = (unix_mode & 0777U) != 0 ? fs::copy_mode(unix_mode) : fs::kModelessMode;
  auto out = fs::PendingFile::create_at(dir, name, target, how, mode);
  if (!out) return base::fail(out.error());
  std::uint64_t written = 0;
  for (;;) {
    if (job.cancelled()) return base::cancelled();  // the pending file goes with it
    const auto chunk = bytes->next();
    if (!chunk) return base::fail(chunk.error());
    if (chunk->empty()) break;
    if (auto ok = write_all(out->fd(), chunk->data(), chunk->size(), target); !ok) return ok;
    written += chunk->size();
    job.done_bytes += chunk->size();
    progress(job, shown);
  }
  // Named only once its data is on the disk: in the job's queue, or here and now.
  if (job.landing) {
    if (auto ok = job.landing->add(std::move(*out), written); !ok) return ok;
  } else if (auto ok = out->commit(fs::PendingFile::Flush::durable); !ok) {
    return ok;
  }
  job.done_files += 1;
  progress(job, shown);
  return {};
}

// The file entries of the item that the loop below may write, in archive order: those
// not left out, and not to be skipped by the job's decision when something is in the way.
std::vector<std::size_t> files_to_write(const archive::ZipArchive& zip, const std::string& inner,
                                        const std::string& dest, const fs::Job& job) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < zip.size(); ++i) {
    const archive::CentralRecord& e = zip.record(i);
    if (e.is_dir || e.unsafe_name) continue;
    const auto rel = rel_in_item(e.name, inner);
    if (!rel || !stays_inside(*rel)) continue;
    if (!job.decisions.empty() &&
        job.decision_for(rel->empty() ? dest : base::join_path(dest, *rel)) == fs::Decision::skip) {
      continue;
    }
    out.push_back(i);
  }
  return out;
}

}  // namespace

std::optional<std::string_view> rel_in_item(std::string_view name, std::string_view inner) {
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name == inner) return std::string_view{};
  if (name.size() > inner.size() && name.starts_with(inner) && name[inner.size()] == '/') {
    return name.substr(inner.size() + 1);
  }
  return std::nullopt;
}

bool stays_inside(std::string_view rel) {
  if (rel.empty()) return true;
  std::string folded;
  return archive::check_entry_name(rel, folded) == archive::NameVerdict::plain && !rel.ends_with('/');
}

base::Status extract_tree(const std::string& archive, const std::string& inner, const std::string& dest, fs::Job& job,
                          const fs::ProgressFn& progress) {
  // One open for the names and the data: the entries extracted are the entries checked.
  auto zip = archive::open_checked(archive);
  if (!zip) return base::fail(zip.error());
  if (dest.find('\0') != std::string::npos) return base::fail(base::os_error_at(base::lossy_utf8(dest), EINVAL));
  FolderWalk folders(dest);
  if (folders.item_name().empty() || !stays_inside(folders.item_name())) {
    return base::fail(base::os_error_at(base::lossy_utf8(dest), EINVAL));
  }
  // Entries are independent: helpers inflate the next ones while this thread writes, and
  // this thread alone decides, writes and names them, in archive order.
  auto files = files_to_write(*zip, inner, dest, job);
  const std::size_t helpers = files.size() > 1 ? EntryPrefetch::helpers_for_this_machine() : 0;
  EntryPrefetch ahead(*zip, std::move(files), job.buffer().size(), helpers);
  bool found = false;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    if (job.cancelled()) return base::cancelled();
    const archive::CentralRecord& e = zip->record(i);
    const auto in_item = rel_in_item(e.name, inner);
    if (!in_item) continue;
    const std::string_view rel = *in_item;
    if (e.unsafe_name || !stays_inside(rel)) {
      job.leave_out(archive + "!/" + std::string(e.name) + ": unsafe name in archive");
      continue;
    }
    found = true;
    const std::string target = rel.empty() ? dest : base::join_path(dest, rel);
    // The item's name first, then the entry's own segments below it.
    std::vector<std::string> segs{folders.item_name()};
    for (std::string& s : segments_of(rel)) segs.push_back(std::move(s));

    if (e.is_dir) {
      const auto opened = folders.open(segs);
      if (!opened.error.empty()) return base::fail(opened.error);
      if (opened.fd < 0) return base::fail(base::os_error_at(base::lossy_utf8(dest), opened.err));
      // A folder entry may stay empty: its name is settled with the files.
      if (job.landing) job.landing->touch(opened.fd);
      continue;
    }

    const std::string file_name = segs.back();
    segs.pop_back();
    const std::string parent = base::parent_of(target).value_or("");
    const auto opened = folders.open(segs);
    if (!opened.error.empty()) return base::fail(opened.error);
    if (opened.fd < 0) return base::fail(base::os_error_at(base::lossy_utf8(parent), opened.err));
    const int dir = opened.fd;

    std::string out_path = target;
    std::string out_name = file_name;
    struct stat followed {};
    struct stat own {};
    // An entry of this extraction still waiting for this name counts as there.
    if (job.landing) {
      if (auto settled = job.landing->settle_name(dir, file_name); !settled) return settled;
    }
    // A free name is taken only once the entry is whole; a dangling link is replaced.
    fs::Landing how =
        ::fstatat(dir, file_name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 ? fs::Landing::replace : fs::Landing::fresh;
    const bool exists = ::fstatat(dir, file_name.c_str(), &followed, 0) == 0;
    // A skipped entry counts by its uncompressed size, as the plan does.
    const fs::Step step = fs::apply_decision(job.decision_for(target), exists, job, [&] { return e.size; });
    if (step == fs::Step::skip) continue;
    if (step == fs::Step::keep_both) {
      out_path = fs::unique_name(target);
      out_name = base::file_name_of(out_path).value_or(file_name);
      if (job.landing) {
        if (auto settled = job.landing->settle_name(dir, out_name); !settled) return settled;
        out_path = fs::unique_name(target);
        out_name = base::file_name_of(out_path).value_or(file_name);
      }
      how = fs::Landing::fresh;
    } else if (step == fs::Step::replace && S_ISDIR(own.st_mode)) {
      return base::fail(base::lossy_utf8(target) + ": refusing to replace a folder with a file");
    }
    job.stale.sweep(dir, out_name, static_cast<std::int64_t>(std::time(nullptr)));
    if (auto ok = extract_file(*zip, i, ahead, dir, out_name, out_path, how, job, progress); !ok) return ok;
  }
  if (!found) return base::fail(archive::not_in_archive(inner));
  return {};
}

}  // namespace xfer

#include "xfer/stream_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "storage/client.hpp"
#include "storage/http.hpp"
#include "fs/copy_engine.hpp"
#include "xfer/events.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"
#include "fs/pending_file.hpp"
#include "fs/job.hpp"
#include "xfer/landing.hpp"
#include "xfer/endpoint_sftp.hpp"
#include "xfer/stream_ends.hpp"

namespace xfer {
namespace {

// ---- sources ----

class LocalReader final : public SourceReader {
 public:
  LocalReader(base::UniqueFd fd, FileVersion version, unsigned mode)
      : fd_(std::move(fd)), version_(std::move(version)), mode_(mode) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::fail(base::os_error_text(errno));
    }
  }
  [[nodiscard]] const FileVersion& version() const override { return version_; }
  [[nodiscard]] std::optional<unsigned> mode() const override { return mode_; }

 private:
  base::UniqueFd fd_;
  FileVersion version_;
  unsigned mode_;
};

// Opened without blocking, so a pipe in the source's place is refused instead of waited
// on; only a regular file is read.
Result<std::unique_ptr<SourceReader>> open_local_source(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return base::fail(fs::error_at(path, errno));
  struct stat s {};
  if (::fstat(fd.get(), &s) != 0) return base::fail(fs::error_at(path, errno));
  if (!S_ISREG(s.st_mode)) return base::fail(base::lossy_utf8(path) + ": not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return base::fail(fs::error_at(path, errno));
  return std::unique_ptr<SourceReader>(new LocalReader(std::move(fd), local_version(s), s.st_mode));
}

// Ranged reads of at most one buffer each. With a known length the reads stop there,
// and the last one asks for one byte beyond it: an object that holds more or fewer bytes
// than its stat said fails. Where the back end can, every read is conditional on the
// stat's ETag or date (a replaced object fails the read). Unless a strong ETag guarded
// every read (a date has whole seconds only), a fresh stat is compared with the first
// once the last byte is in. Without a length the reads go on until a range comes back
// short, a refused range (416) reading as empty.
class StorageReader final : public SourceReader {
 public:
  StorageReader(storage::Shared client, std::string path, storage::Metadata meta)
      : client_(std::move(client)), path_(std::move(path)), meta_(std::move(meta)),
        conditional_(client_->reads_conditionally(meta_) && storage::strong_etag(meta_.etag)),
        version_(storage_version(meta_)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    if (ended_) return 0;
    const std::optional<std::uint64_t>& size = meta_.content_length;
    std::uint64_t end = offset_ + buffer.size();
    if (size) end = std::min(end, *size + 1);
    auto bytes = client_->read_unchanged(path_, offset_, end, meta_);
    if (!bytes) return base::fail(bytes.error());
    if (bytes->size() > end - offset_) bytes->resize(end - offset_);
    const std::uint64_t reached = offset_ + bytes->size();
    if (size) {
      const bool more = reached > *size;
      const bool fewer = bytes->size() < end - offset_ && reached < *size;
      // Another size than announced: an object that was replaced says so first.
      if ((more || fewer) && !conditional_) {
        if (auto same = still_the_same(); !same) return base::fail(same.error());
      }
      if (more)
        return base::fail(path_ + ": holds more than the " + std::to_string(*size) + " bytes its stat announced");
      if (fewer)
        return base::fail(path_ + ": ended after " + std::to_string(reached) + " of the " + std::to_string(*size) +
                          " bytes its stat announced");
      if (reached == *size && end == *size + 1) ended_ = true;
    } else if (bytes->empty() || bytes->size() < end - offset_) {
      ended_ = true;
    }
    if (ended_ && !conditional_) {
      if (auto same = still_the_same(); !same) return base::fail(same.error());
    }
    std::copy(bytes->begin(), bytes->end(), buffer.begin());
    offset_ = reached;
    return bytes->size();
  }
  [[nodiscard]] const FileVersion& version() const override { return version_; }

 private:
  base::Status still_the_same() {
    auto now = client_->stat(path_);
    if (!now) return base::fail(now.error());
    if (now->mode == storage::Mode::folder || storage_version(*now) != version_)
      return base::fail(storage::changed_while_copied(path_));
    return {};
  }

  storage::Shared client_;
  std::string path_;
  storage::Metadata meta_;
  bool conditional_;
  FileVersion version_;
  std::uint64_t offset_ = 0;
  bool ended_ = false;
};

Result<std::unique_ptr<SourceReader>> open_storage_source(const storage::Shared& client, const std::string& path) {
  auto meta = client->stat(path);
  if (!meta) return base::fail(meta.error());
  if (meta->mode == storage::Mode::folder) return base::fail(path + ": not a regular file");
  return std::unique_ptr<SourceReader>(new StorageReader(client, path, std::move(*meta)));
}

Result<std::unique_ptr<SourceReader>> open_source(const Endpoint& src) {
  return std::visit(
      Overloaded{[](const LocalPlace& l) { return open_local_source(l.path); },
                 [](const RemotePlace& r) {
                   return std::visit(
                       Overloaded{[&](const conn::StorageBackend& s) { return open_storage_source(s.client, r.path); },
                                  [&](const conn::SftpBackend& s) { return sftp_place::open_source(s.session, r.path); }},
                       r.backend.access);
                 }},
      src.place);
}

// ---- destinations ----

class LocalWriter final : public DestWriter {
 public:
  LocalWriter(base::UniqueFd dir, fs::PendingFile file, bool durable)
      : dir_(std::move(dir)), file_(std::move(file)), durable_(durable) {}
  base::Status write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(file_.fd(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail(base::os_error_text(errno));
      if (n == 0) return base::fail("failed to write whole buffer");
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  base::Status finish() override {
    if (durable_ && ::fsync(file_.fd()) != 0) return base::fail(base::os_error_text(errno));
    return file_.commit();
  }
  // The new file goes with the PendingFile; the destination keeps its old contents.
  void abandon() override {}

 private:
  base::UniqueFd dir_;  // the folder the file lands in; it outlives the file
  fs::PendingFile file_;
  bool durable_;
};

class StorageWriter final : public DestWriter {
 public:
  explicit StorageWriter(std::unique_ptr<storage::Writer> w) : w_(std::move(w)) {}
  base::Status write(std::span<const char> bytes) override { return w_->write(bytes); }
  base::Status finish() override { return w_->close(); }
  void abandon() override { (void)w_->abort(); }

 private:
  std::unique_ptr<storage::Writer> w_;
};

// `folder` is `root` or lies below it.
bool lies_within(std::string_view folder, std::string_view root) {
  if (!folder.starts_with(root)) return false;
  return folder.size() == root.size() || root.ends_with('/') || folder[root.size()] == '/';
}

// The file's folder is entered from the transfer's destination folder down without
// following links, so nothing lands outside it through a link below it.
Result<std::unique_ptr<DestWriter>> open_local_dest(const std::string& path, TransferCounters& counters,
                                                    CopyOptions options, unsigned mode) {
  const std::string folder = base::parent_of(path).value_or(".");
  const std::string& root = counters.local_root;
  auto dir = fs::open_below(!root.empty() && lies_within(folder, root) ? root : folder, folder);
  if (!dir) return base::fail(std::move(dir).error());
  auto file = fs::PendingFile::create_at(dir->get(), base::file_name_of(path).value_or(path), path,
                                         options.replaces ? fs::Landing::replace : fs::Landing::fresh, mode);
  if (!file) return base::fail(file.error());
  return std::unique_ptr<DestWriter>(new LocalWriter(std::move(*dir), std::move(*file), options.durable));
}

// Some servers (WebDAV) store nothing in a folder that does not exist: the object's
// folder is made first, once per transfer.
Result<std::unique_ptr<DestWriter>> open_storage_dest(storage::Client& client, const RemotePlace& place,
                                                      TransferCounters& counters) {
  const std::string& path = place.path;
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash + 1);
    const std::string key = place.id + "\n" + folder;
    if (!counters.made_folders.contains(key)) {
      if (auto made = client.make_folder(folder); !made) return base::fail(made.error());
      counters.made_folders.insert(key);
    }
  }
  auto w = client.writer(path);
  if (!w) return base::fail(w.error());
  return std::unique_ptr<DestWriter>(new StorageWriter(std::move(*w)));
}

Result<std::unique_ptr<DestWriter>> open_dest(const Endpoint& dst, TransferCounters& counters, CopyOptions options,
                                              unsigned mode) {
  return std::visit(
      Overloaded{[&](const LocalPlace& l) { return open_local_dest(l.path, counters, options, mode); },
                 [&](const RemotePlace& r) {
                   return std::visit(
                       Overloaded{[&](const conn::StorageBackend& s) { return open_storage_dest(*s.client, r, counters); },
                                  [&](const conn::SftpBackend& s) {
                                    return sftp_place::open_dest(r, s.session, counters, options.replaces, mode);
                                  }},
                       r.backend.access);
                 }},
      dst.place);
}

// "a.tar.gz" -> ("a.tar", ".gz"); ".bashrc", "README" -> (name, "").
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

Result<Copied> copy_one(const Endpoint& src, const Endpoint& dst, TransferCounters& counters,
                               const CountersProgress& progress, CopyOptions options) {
  auto reader = open_source(src);
  if (!reader) return base::fail(reader.error());
  // A flag raised already leaves the destination untouched.
  if (counters.cancelled()) return base::fail(kCancelled);
  // A source with a mode passes on its permission bits; one without gets a new file's.
  const std::optional<unsigned> source_mode = (*reader)->mode();
  const unsigned mode = source_mode ? fs::copy_mode(*source_mode) : fs::kModelessMode;
  auto writer = open_dest(dst, counters, options, mode);
  if (!writer) return base::fail(writer.error());
  const std::string current = display(dst);
  std::vector<char> buffer(fs::kBufferBytes);
  std::uint64_t copied = 0;
  while (true) {
    if (counters.cancelled()) {
      (*writer)->abandon();
      return base::fail(kCancelled);
    }
    auto got = (*reader)->read(buffer);
    if (!got) {
      (*writer)->abandon();
      return base::fail(got.error());
    }
    if (*got == 0) break;
    if (auto w = (*writer)->write(std::span<const char>(buffer.data(), *got)); !w) {
      (*writer)->abandon();
      return base::fail(w.error());
    }
    copied += *got;
    counters.done_bytes += *got;
    progress(counters, current);
  }
  if (auto f = (*writer)->finish(); !f) {
    (*writer)->abandon();
    return base::fail(f.error());
  }
  counters.done_files += 1;
  progress(counters, current);
  return Copied{.skipped = false, .bytes = copied, .version = (*reader)->version()};
}

Result<std::optional<Endpoint>> unique_remote_name(const Endpoint& dst) {
  const auto [stem, ext] = split_extension(raw_name(dst));
  const Endpoint folder = parent(dst);
  for (int n = 2; n <= 999; ++n) {
    Endpoint candidate = child(folder, stem + " (" + std::to_string(n) + ")" + ext);
    auto there = stat_file(candidate);
    if (!there) return base::fail(there.error());
    if (!*there) return std::optional<Endpoint>(std::move(candidate));
  }
  return std::optional<Endpoint>();
}

Result<Copied> copy_with_decision(const Endpoint& src, const Endpoint& dst, const Decisions& decisions,
                                  TransferCounters& counters, const CountersProgress& progress,
                                  CopyOptions options) {
  // Written under a temporary name, a file copied onto itself would survive, but a move
  // would then delete the only copy.
  if (same_item(src, dst)) return base::fail(kSameItem);
  auto there = stat_file(dst);
  if (!there) return base::fail(there.error());
  const Endpoint* target = &dst;
  std::optional<Endpoint> numbered;
  // Decisions are keyed by the destination's bytes (the page's exact forms, decoded). A
  // skipped file's size is the plan's, or what its place says now (0 when it cannot).
  const auto source_bytes = [&]() -> std::uint64_t {
    if (options.source_bytes) return *options.source_bytes;
    auto size = stat_file(src);
    return size && *size ? **size : 0;
  };
  const fs::Step step = fs::apply_decision(fs::decision_for(decisions, dst.path()), there->has_value(), counters,
                                           source_bytes);
  if (step == fs::Step::skip) return Copied{.skipped = true, .bytes = 0, .version = {}};
  if (step == fs::Step::keep_both) {
    auto free = unique_remote_name(dst);
    if (!free) return base::fail(free.error());
    if (!*free) return base::fail(display(dst) + ": no free name");
    numbered = std::move(**free);
    target = &*numbered;
  }
  options.replaces = target == &dst && there->has_value();
  return copy_one(src, *target, counters, progress, options);
}

}  // namespace xfer

#include "xfer/stream_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "fs/copy_engine.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"
#include "fs/job.hpp"
#include "fs/landing_queue.hpp"
#include "fs/pending_file.hpp"
#include "xfer/landing.hpp"
#include "xfer/stale_temporaries.hpp"
#include "xfer/stream_ends.hpp"

namespace xfer {
namespace {

// ---- sources ----

// The end of the file is answered only while the file read is still the one opened and
// still the one the path names, with exactly the bytes it had: one written to, cut,
// grown or put in the source's place meanwhile fails the copy.
class LocalReader final : public SourceReader {
 public:
  LocalReader(std::string path, base::UniqueFd fd, FileVersion version, unsigned mode)
      : path_(std::move(path)), fd_(std::move(fd)), version_(std::move(version)), mode_(mode) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n > 0 || (n == 0 && buffer.empty())) {
        read_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        if (auto same = still_the_one_opened(); !same) return base::fail(same.error());
        return std::size_t{0};
      }
      if (errno != EINTR) return base::fail(base::os_error_text(errno));
    }
  }
  [[nodiscard]] const FileVersion& version() const override { return version_; }
  [[nodiscard]] std::optional<unsigned> mode() const override { return mode_; }

 private:
  base::Status still_the_one_opened() const {
    struct stat held {};
    if (::fstat(fd_.get(), &held) != 0) return base::fail(fs::error_at(path_, errno));
    struct stat named {};
    const bool there = ::stat(path_.c_str(), &named) == 0;
    if (local_version(held) != version_ || !there || !S_ISREG(named.st_mode) || local_version(named) != version_ ||
        read_ != version_.size)
      return base::fail(remote::changed_while_copied(base::lossy_utf8(path_)));
    return {};
  }

  std::string path_;
  base::UniqueFd fd_;
  FileVersion version_;
  unsigned mode_;
  std::uint64_t read_ = 0;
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
  return std::unique_ptr<SourceReader>(new LocalReader(path, std::move(fd), local_version(s), s.st_mode));
}

Result<std::unique_ptr<SourceReader>> open_source(const Endpoint& src) {
  return std::visit(Overloaded{[](const LocalPlace& l) { return open_local_source(l.path); },
                               [](const RemotePlace& r) { return r.place().open_read(r.path); }},
                    src.place);
}

// ---- destinations ----

class LocalWriter final : public DestWriter {
 public:
  LocalWriter(base::UniqueFd dir, fs::PendingFile file, bool durable, std::shared_ptr<fs::LandingQueue> landing)
      : dir_(std::move(dir)), file_(std::move(file)), durable_(durable), landing_(std::move(landing)) {}
  base::Status write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(file_.fd(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A full disk names the file it could not hold.
      if (n < 0) return base::fail(fs::error_at(file_.dest(), errno));
      if (n == 0) return base::fail(base::lossy_utf8(file_.dest()) + ": failed to write whole buffer");
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  // A durable file (a move's: its source goes next) is on the disk before it takes its
  // name, and its name is on the disk before the source may go. Any other waits in the
  // transfer's queue for its name until its data is on the disk, or without a queue is
  // flushed the same way here.
  base::Status commit() override {
    if (!durable_ && landing_) return landing_->add(std::move(file_), written_);
    return file_.commit(fs::PendingFile::Flush::durable);
  }
  // The new file goes with the PendingFile; the destination keeps its old contents.
  void abort() override {}

 private:
  base::UniqueFd dir_;  // the folder the file lands in; it outlives the file
  fs::PendingFile file_;
  bool durable_;
  std::shared_ptr<fs::LandingQueue> landing_;
  std::uint64_t written_ = 0;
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
  // Temporaries a killed copy left beside the name go first.
  counters.local_stale.sweep(dir->get(), base::file_name_of(path).value_or(path),
                             static_cast<std::int64_t>(std::time(nullptr)));
  auto file = fs::PendingFile::create_at(dir->get(), base::file_name_of(path).value_or(path), path,
                                         options.replaces ? fs::Landing::replace : fs::Landing::fresh, mode);
  if (!file) return base::fail(file.error());
  return std::unique_ptr<DestWriter>(
      new LocalWriter(std::move(*dir), std::move(*file), options.durable, counters.landing));
}

// The file's folder is made first, once per transfer: some servers (WebDAV) store
// nothing in a folder that does not exist. Temporaries of the name that killed transfers
// left there go first. A new file gets the bits a local copy would (the server's own
// umask may take more).
Result<std::unique_ptr<DestWriter>> open_remote_dest(const Endpoint& dst, const RemotePlace& r,
                                                     TransferCounters& counters, CopyOptions options, unsigned mode) {
  if (const Endpoint folder = parent(dst); !folder.path().empty()) {
    const std::string key = folder_key(r, folder.path());
    if (!counters.made_folders.contains(key)) {
      if (auto made = r.place().make_folder(folder.path()); !made) return base::fail(made.error());
      counters.made_folders.insert(key);
    }
  }
  remove_stale_temporaries(dst, counters, static_cast<std::int64_t>(std::time(nullptr)));
  return r.place().open_write(r.path, remote::WriteOptions{.replaces = options.replaces,
                                                           .mode = fs::copy_mode(mode) & ~fs::current_umask(),
                                                           .durable = options.durable,
                                                           .entered = options.entered});
}

Result<std::unique_ptr<DestWriter>> open_dest(const Endpoint& dst, TransferCounters& counters, CopyOptions options,
                                              unsigned mode) {
  return std::visit(Overloaded{[&](const LocalPlace& l) { return open_local_dest(l.path, counters, options, mode); },
                               [&](const RemotePlace& r) { return open_remote_dest(dst, r, counters, options, mode); }},
                    dst.place);
}

// A file this transfer gave a name in a listed folder is there from now on.
void note_written(const Endpoint& dst, TransferCounters& counters) {
  const RemotePlace* r = dst.remote();
  if (!r) return;
  const auto known = counters.listed_files.find(folder_key(*r, parent(dst).path()));
  if (known != counters.listed_files.end() && known->second) known->second->insert(raw_name(dst));
}

// Whether a file (anything but a folder) is at `dst`, from the transfer's one listing
// of its folder. A folder that is not there yet holds nothing; one whose listing fails
// leaves every name to a stat, as does a place that could replace a name taken after
// the listing.
Result<bool> file_there(const Endpoint& dst, TransferCounters& counters, bool listed) {
  const RemotePlace* r = dst.remote();
  const std::string folder = r ? parent(dst).path() : std::string();
  // A path without a folder part names no folder a listing could ask for.
  if (!listed || !r || !r->place().refuses_taken_names() || folder.empty()) {
    auto there = stat_file(dst);
    if (!there) return base::fail(there.error());
    return there->has_value();
  }
  auto known = counters.listed_files.find(folder_key(*r, folder));
  if (known == counters.listed_files.end()) {
    std::optional<std::set<std::string>> names;
    if (auto entries = r->place().list(folder)) {
      names.emplace();
      for (const remote::Entry& e : *entries)
        if (!e.folder) names->insert(e.name);
      // The sweep of stale temporaries before each write reads this same listing.
      keep_stale_candidates(counters, folder_key(*r, folder), *entries, static_cast<std::int64_t>(std::time(nullptr)));
    } else if (auto is_folder = r->place().is_folder(folder); is_folder && !*is_folder) {
      names.emplace();
    }
    known = counters.listed_files.emplace(folder_key(*r, folder), std::move(names)).first;
  }
  if (!known->second) {
    auto there = stat_file(dst);
    if (!there) return base::fail(there.error());
    return there->has_value();
  }
  return known->second->contains(raw_name(dst));
}

// A server's word that it stored a file is no proof: the size the destination holds is
// read back, and a copy counts (and a move's source may go) only when that is every byte
// sent. A place that tells no size proves nothing, which only a move cannot take.
base::Status kept_whole(const Endpoint& dst, std::uint64_t sent, bool move) {
  const RemotePlace* r = dst.remote();
  if (!r) return {};
  auto there = r->place().stat(r->path);
  if (!there) return base::fail(there.error());
  const bool file = *there && !(*there)->folder;
  if (file && !(*there)->version.size) {
    if (!move) return {};
    return base::fail(display(dst) + ": the server does not tell how many bytes it kept");
  }
  const std::uint64_t kept = file ? *(*there)->version.size : 0;
  if (kept != sent)
    return base::fail(display(dst) + ": the server kept " + std::to_string(kept) + " of " + std::to_string(sent) +
                      " bytes");
  return {};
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
  if (counters.cancelled()) return base::cancelled();
  // A source with a mode passes on its permission bits; one without gets a new file's.
  const std::optional<unsigned> source_mode = (*reader)->mode();
  const unsigned mode = source_mode ? fs::copy_mode(*source_mode) : fs::kModelessMode;
  auto writer = open_dest(dst, counters, options, mode);
  if (!writer) return base::fail(writer.error());
  const std::string current = display(dst);
  // Not cleared first: every byte written is one just read (a folder of small files
  // would otherwise clear a megabyte per file).
  const auto storage = std::make_unique_for_overwrite<char[]>(fs::kBufferBytes);
  const std::span<char> buffer(storage.get(), fs::kBufferBytes);
  std::uint64_t copied = 0;
  std::string tail;
  const bool keep_tail = !src.is_local();
  while (true) {
    if (counters.cancelled()) {
      (*writer)->abort();
      return base::cancelled();
    }
    auto got = (*reader)->read(buffer);
    if (!got) {
      (*writer)->abort();
      return base::fail(got.error());
    }
    if (*got == 0) break;
    if (auto w = (*writer)->write(std::span<const char>(buffer.data(), *got)); !w) {
      (*writer)->abort();
      return base::fail(w.error());
    }
    if (keep_tail) {
      const std::string_view got_bytes(buffer.data(), *got);
      if (got_bytes.size() >= kTailBytes) {
        tail.assign(got_bytes.substr(got_bytes.size() - kTailBytes));
      } else {
        tail.append(got_bytes);
        if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
      }
    }
    copied += *got;
    counters.done_bytes += *got;
    progress(counters, current);
  }
  if (auto f = (*writer)->commit(); !f) {
    (*writer)->abort();
    return base::fail(f.error());
  }
  if (options.prove_later && dst.remote()) {
    counters.unproven.emplace_back(dst, copied);
  } else if (auto kept = kept_whole(dst, copied, options.durable); !kept) {
    return base::fail(kept.error());
  }
  counters.done_files += 1;
  progress(counters, current);
  return Copied{.skipped = false, .bytes = copied, .version = (*reader)->version(), .tail = std::move(tail)};
}

base::Status prove_kept(TransferCounters& counters) {
  std::vector<std::pair<Endpoint, std::uint64_t>> files = std::move(counters.unproven);
  counters.unproven.clear();
  // Per folder of one connection: the sizes its one listing shows, none when it failed.
  std::map<std::string, std::optional<std::map<std::string, std::optional<std::uint64_t>>>> listed;
  for (const auto& [dst, sent] : files) {
    const RemotePlace& r = *dst.remote();
    const std::string folder = parent(dst).path();
    auto known = listed.find(folder_key(r, folder));
    if (known == listed.end()) {
      std::optional<std::map<std::string, std::optional<std::uint64_t>>> sizes;
      if (auto entries = r.place().list(folder)) {
        sizes.emplace();
        for (const remote::Entry& e : *entries)
          if (!e.folder) sizes->emplace(e.name, e.version.size);
      }
      known = listed.emplace(folder_key(r, folder), std::move(sizes)).first;
    }
    if (!known->second) {
      if (auto kept = kept_whole(dst, sent, false); !kept) return kept;
      continue;
    }
    const auto at = known->second->find(raw_name(dst));
    // A size the listing leaves out is asked for by itself.
    if (at != known->second->end() && !at->second) {
      if (auto kept = kept_whole(dst, sent, false); !kept) return kept;
      continue;
    }
    const std::uint64_t kept = at == known->second->end() ? 0 : *at->second;
    if (kept != sent)
      return base::fail(display(dst) + ": the server kept " + std::to_string(kept) + " of " + std::to_string(sent) +
                        " bytes");
  }
  return {};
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
                                  TransferCounters& counters, const CountersProgress& progress, CopyOptions options) {
  // Written under a temporary name, a file copied onto itself would survive, but a move
  // would then delete the only copy.
  if (same_item(src, dst)) return base::fail(kSameItem);
  auto there = file_there(dst, counters, options.listed);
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
  const fs::Step step = fs::apply_decision(fs::decision_for(decisions, dst.path()), *there, counters, source_bytes);
  if (step == fs::Step::skip) return Copied{.skipped = true, .bytes = 0, .version = {}, .tail = {}};
  if (step == fs::Step::keep_both) {
    auto free = unique_remote_name(dst);
    if (!free) return base::fail(free.error());
    if (!*free) return base::fail(display(dst) + ": no free name");
    numbered = std::move(**free);
    target = &*numbered;
  }
  options.replaces = target == &dst && *there;
  auto copied = copy_one(src, *target, counters, progress, options);
  if (copied) note_written(*target, counters);
  return copied;
}

}  // namespace xfer

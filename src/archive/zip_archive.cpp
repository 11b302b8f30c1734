#include "archive/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "archive/file_io.hpp"
#include "archive/zip_errors.hpp"
#include "archive/zip_fields.hpp"
#include "base/runtime.hpp"

namespace archive {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kEncryptedFlag = 1u << 0;
constexpr std::uint16_t kStrongEncryptionFlag = 1u << 6;
constexpr std::uint16_t kAesMethod = 99;
constexpr std::size_t kHeaderWindow = 64 * 1024;

// What check_record refuses, without its message.
bool refused(const CentralRecord& r) {
  return (r.flags & (kEncryptedFlag | kStrongEncryptionFlag)) || r.method == kAesMethod ||
         !is_supported_method(r.method);
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::fail(base::os_error_at(path, EINVAL));
  // Without waiting: a FIFO with no writer, or a device, must never hold a worker.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::fail(base::os_error_at(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(base::os_error_at(path, errno));
  // A folder goes on to the reader, which reports the system's own error for it.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return base::fail(path + ": not a regular file");
  auto dir = read_central_directory(fd.get());
  if (!dir) return base::fail(path + ": " + dir.error());
  return ZipArchive(std::make_shared<const base::UniqueFd>(std::move(fd)),
                    std::make_shared<CentralDirectory>(std::move(*dir)));
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  if (!by_name_) {
    // Built on first use: a listing never looks names up, so it never pays for the index.
    auto index = std::make_shared<std::unordered_map<std::string_view, std::size_t>>();
    index->reserve(dir_->records.size());
    for (std::size_t i = 0; i < dir_->records.size(); ++i) {
      // A name listed again stands for its last entry: the one extraction leaves behind.
      if (!dir_->records[i].unsafe_name) index->insert_or_assign(dir_->records[i].name, i);
    }
    by_name_ = std::move(index);
  }
  const auto it = by_name_->find(name);
  if (it == by_name_->end()) return std::nullopt;
  return it->second;
}

Result<void> ZipArchive::check_record(const CentralRecord& r) const {
  if ((r.flags & (kEncryptedFlag | kStrongEncryptionFlag)) || r.method == kAesMethod) {
    return base::fail(unsupported_zip(kPasswordRequired));
  }
  if (!is_supported_method(r.method)) return base::fail(method_not_supported(r.method));
  return {};
}

Result<std::uint64_t> ZipArchive::check_local_header(const CentralRecord& r, const std::uint8_t* h,
                                                     std::size_t avail) const {
  if (avail < kLocalSize || le32(h) != kLocalSig) return base::fail(invalid_zip("invalid local file header"));
  if (le16(h + 6) & kEncryptedFlag) return base::fail(unsupported_zip(kPasswordRequired));
  // Every value here is the archive's claim: compare each against what the file has left.
  const std::uint64_t header = kLocalSize + le16(h + 26) + le16(h + 28);
  const std::uint64_t file = dir_->file_size;
  if (r.local_offset > file || header > file - r.local_offset || r.compressed_size > file - r.local_offset - header) {
    return base::fail(invalid_zip("entry data lies beyond the end of the archive"));
  }
  return r.local_offset + header;
}

Result<std::uint64_t> ZipArchive::check_entry(std::size_t i) const {
  const CentralRecord& r = dir_->records[i];
  if (auto ok = check_record(r); !ok) return base::fail(ok.error());
  std::uint8_t h[kLocalSize];
  const auto got = pread_full(fd_->get(), h, sizeof h, r.local_offset);
  if (!got) return base::fail(got.error());
  return check_local_header(r, h, *got);
}

// What one stretch of entries (in file order) holds against the archive; check_all_entries
// decides from these, in this order: the first entry in archive order that check_record
// refuses; else the first read that failed, in file order; else the first entry in archive
// order whose local header is bad.
struct ZipArchive::HeaderFindings {
  std::optional<std::size_t> first_refused;
  std::optional<std::string> read_error;
  std::optional<std::size_t> first_bad;
  std::string first_error;
};

// Entries `order[from]` to `order[to - 1]` (file order), their headers read through one
// window. Once a refusal or a failed read is known, headers decide nothing: none more are
// read.
ZipArchive::HeaderFindings ZipArchive::check_headers(std::span<const std::size_t> order, std::size_t from,
                                                     std::size_t to) const {
  const auto& recs = dir_->records;
  const auto nth = [&](std::size_t k) { return order.empty() ? k : order[k]; };
  HeaderFindings f;
  // Every byte used is read into it first: nothing to clear.
  const auto window_size = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderWindow, dir_->file_size));
  const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(window_size);
  // How far past a header's start the next header may begin and still come in the same read.
  const std::uint64_t reach = window_size > kLocalSize ? window_size - kLocalSize : 0;
  std::uint64_t win_start = 0;
  std::size_t win_len = 0;
  for (std::size_t k = from; k < to; ++k) {
    const std::size_t i = nth(k);
    const CentralRecord& r = recs[i];
    if (refused(r)) {
      if (!f.first_refused || i < *f.first_refused) f.first_refused = i;
      continue;
    }
    if (f.first_refused || f.read_error) continue;
    // Inside the window only when a whole fixed header fits in what the window holds
    // after the offset; the offset is the archive's claim and may be anything.
    const bool in_window = r.local_offset >= win_start && r.local_offset - win_start <= win_len &&
                           win_len - (r.local_offset - win_start) >= kLocalSize;
    if (!in_window) {
      // One read reaches the last header (in file order) that fits in the window: where
      // entries are large, only their headers are read, not the data between them.
      std::uint64_t want = kLocalSize;
      for (std::size_t j = k + 1; j < to; ++j) {
        const std::uint64_t gap = recs[nth(j)].local_offset - r.local_offset;
        if (gap > reach) break;
        want = gap + kLocalSize;
      }
      want = std::min<std::uint64_t>(want, window_size);
      const auto got = pread_full(fd_->get(), window.get(), static_cast<std::size_t>(want), r.local_offset);
      if (!got) {
        f.read_error = got.error();
        continue;
      }
      win_start = r.local_offset;
      win_len = *got;
    }
    const auto at = static_cast<std::size_t>(r.local_offset - win_start);
    const auto data = check_local_header(r, window.get() + at, win_len - at);
    if (!data && (!f.first_bad || i < *f.first_bad)) {
      f.first_bad = i;
      f.first_error = data.error();
    }
  }
  return f;
}

namespace {

// Stretches of a large archive's headers are checked side by side: reading them is
// copying most of the file, which one thread does at a fraction of what several do.
constexpr std::size_t kEntriesPerStretch = 16384;
constexpr std::size_t kMaxStretches = 4;

// The stretches of one check, taken in turn by the calling thread and its helpers. A
// helper that starts after the last is taken finds nothing to do, and touches nothing
// but this.
struct Stretches {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
};

}  // namespace

Result<void> ZipArchive::check_all_entries() const {
  const auto& recs = dir_->records;
  // Headers in file order; most archives list them so already.
  std::vector<std::size_t> order;
  if (!dir_->in_offset_order) {
    order.resize(recs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, {}, [&](std::size_t i) { return recs[i].local_offset; });
  }
  const std::size_t count = std::clamp<std::size_t>(recs.size() / kEntriesPerStretch, 1, kMaxStretches);
  std::vector<HeaderFindings> found(count);
  if (count == 1) {
    found[0] = check_headers(order, 0, recs.size());
  } else {
    auto shared = std::make_shared<Stretches>();
    const auto work = [this, shared, &order, &found, count, n = recs.size()] {
      for (std::size_t s; (s = shared->next.fetch_add(1)) < count;) {
        found[s] = check_headers(order, n * s / count, n * (s + 1) / count);
        std::lock_guard lock(shared->mutex);
        if (++shared->done == count) shared->all_done.notify_all();
      }
    };
    for (std::size_t h = 1; h < count; ++h) {
      try {
        base::Runtime::global().spawn_blocking([work] { work(); });
      } catch (const std::exception&) {
        break;  // no more threads: this one takes what is left
      }
    }
    work();
    std::unique_lock lock(shared->mutex);
    shared->all_done.wait(lock, [&] { return shared->done == count; });
  }
  // The stretches follow file order: the first failed read is that of the first stretch
  // that had one.
  std::optional<std::size_t> first_refused, first_bad;
  const std::string* read_error = nullptr;
  const std::string* first_error = nullptr;
  for (const HeaderFindings& f : found) {
    if (f.first_refused && (!first_refused || *f.first_refused < *first_refused)) first_refused = f.first_refused;
    if (f.read_error && !read_error) read_error = &*f.read_error;
    if (f.first_bad && (!first_bad || *f.first_bad < *first_bad)) {
      first_bad = f.first_bad;
      first_error = &f.first_error;
    }
  }
  if (first_refused) return check_record(recs[*first_refused]);
  if (read_error) return base::fail(*read_error);
  if (first_bad) return base::fail(*first_error);
  return {};
}

Result<EntryReader> ZipArchive::open_entry(std::size_t i) const {
  const auto data = check_entry(i);
  if (!data) return base::fail(data.error());
  EntryReader reader(fd_, dir_->records[i], *data);
  if (auto ok = reader.start(); !ok) return base::fail(ok.error());
  return reader;
}

EntryReader::EntryReader(std::shared_ptr<const base::UniqueFd> fd, const CentralRecord& record,
                         std::uint64_t data_offset)
    : fd_(std::move(fd)),
      record_(record),
      source_(std::make_unique<CompressedSource>(fd_->get(), data_offset, record.compressed_size)),
      size_(record.size) {}

EntryReader::~EntryReader() = default;

Result<void> EntryReader::start() {
  auto d = make_decoder(record_, *source_);
  if (!d) return base::fail(d.error());
  decoder_ = std::move(*d);
  return {};
}

Result<void> EntryReader::finish() {
  done_ = true;
  if (produced_ < size_) return base::fail(invalid_zip("entry data ends before its declared size"));
  if (crc_ != record_.crc) return base::fail(invalid_zip("CRC-32 checksum mismatch"));
  return {};
}

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> out) {
  if (done_) return 0;
  if (produced_ == size_) {
    if (auto ok = finish(); !ok) return base::fail(ok.error());
    return 0;
  }
  const std::uint64_t left = size_ - produced_;
  if (out.size() > left) out = out.first(static_cast<std::size_t>(left));
  const auto n = decoder_->read(out);
  if (!n) {
    done_ = true;
    return base::fail(n.error());
  }
  if (*n == 0) {
    if (auto ok = finish(); !ok) return base::fail(ok.error());
    return 0;
  }
  crc_ = static_cast<std::uint32_t>(::crc32(crc_, out.data(), static_cast<uInt>(*n)));
  produced_ += *n;
  return *n;
}

}  // namespace archive

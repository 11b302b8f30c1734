/*
 * Extracts the part of a zip archive under one inner folder into a destination folder.
 * extract_tree walks the listing from zip_entries alongside the opened ZipArchive. It keeps only
 * entries named `inner` or lying under `inner/`, and passes over any whose remainder fails
 * stays_inside. Folder entries become folders through make_dirs. File entries go through the job's
 * decision for their target, then extract_file streams them through a ReplacingFile with one
 * shared buffer, counting bytes and files on the job and reporting progress.
 */
#include "archive/extract_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "archive/make_dirs.hpp"
#include "archive/zip_archive.hpp"
#include "archive/zip_entries.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "xfer/copy_engine.hpp"

namespace archive {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;

bool is_drive_letter(std::string_view segment) {
  return segment.size() == 2 && segment[1] == ':' &&
         ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// write may take fewer bytes than asked, so it loops until all `n` are written; EINTR is retried
// and any other error is reported against `target`.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t n, const std::string& target) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::fail(base::os_error_at(target, errno));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// The file entry `index` written to `target`, chunk by chunk, through a replacing file.
base::Status extract_file(const ZipArchive& zip, std::size_t index, const std::string& target, xfer::Job& job,
                          const xfer::ProgressFn& progress, std::vector<std::uint8_t>& buf) {
  const std::string shown = base::lossy_utf8(target);
  auto reader = zip.open_entry(index);
  if (!reader) return base::fail(zip.record(index).name + ": " + reader.error());
  auto out = xfer::ReplacingFile::create(target, 0666);
  if (!out) return base::fail(out.error());
  for (;;) {
    if (job.cancelled()) return base::fail("cancelled");  // the replacing file removes itself
    const auto n = reader->read(buf);
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    if (auto ok = write_all(out->fd(), buf.data(), *n, target); !ok) return ok;
    // Progress is reported after every chunk read, not only per file, so a large entry shows
    // movement while it is written.
    job.done_bytes += *n;
    progress(job, shown);
  }
  // The reader answers 0 only after its size and CRC-32 checks pass, so a truncated or corrupt
  // entry never replaces the target.
  if (auto ok = out->commit(); !ok) return ok;
  job.done_files += 1;
  progress(job, shown);
  return {};
}

}  // namespace

// A leading "/" or any ".." segment is refused; a drive letter only in the first segment ("C:/x"
// refused, "x/C:" kept). The loop also visits the empty segment after a trailing "/", and an empty
// `rel` passes.
bool stays_inside(std::string_view rel) {
  if (rel.starts_with('/')) return false;
  bool first = true;
  for (std::size_t pos = 0; pos <= rel.size();) {
    auto end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view seg = rel.substr(pos, end - pos);
    if (seg == "..") return false;
    if (first && is_drive_letter(seg)) return false;
    first = false;
    pos = end + 1;
  }
  return true;
}

base::Status extract_tree(const std::string& archive, const std::string& inner, const std::string& dest,
                          xfer::Job& job, const xfer::ProgressFn& progress) {
  // Entry i of the listing is extracted through index i of the opened archive; the loop stops at
  // the shorter of the two.
  const auto entries = zip_entries(archive);
  if (!entries) return base::fail(entries.error());
  auto zip = ZipArchive::open(archive);
  if (!zip) return base::fail(zip.error());
  // The trailing "/" keeps inner "docs" from matching "docs2/a", which does not start with
  // "docs/".
  const std::string prefix = inner + "/";
  std::vector<std::uint8_t> buf;
  for (std::size_t i = 0; i < entries->size() && i < zip->size(); ++i) {
    if (job.cancelled()) return base::fail("cancelled");
    const ZipEntry& e = (*entries)[i];
    // Trailing "/" is stripped so the folder entry "docs/" equals inner "docs" and yields an empty
    // `rel`, whose target is `dest` itself.
    std::string_view n = e.name;
    while (n.ends_with('/')) n.remove_suffix(1);
    std::string_view rel;
    if (n == inner) {
      rel = {};
    } else if (n.starts_with(prefix)) {
      rel = n.substr(prefix.size());
    } else {
      continue;
    }
    if (!stays_inside(rel)) continue;
    const std::string target = rel.empty() ? dest : base::join_path(dest, rel);
    if (e.is_dir) {
      if (const int err = make_dirs(target); err != 0) return base::fail(base::os_error_at(dest, err));
      continue;
    }
    std::string out_path = target;
    // The decision matters only when the target already exists; a skipped file still counts as
    // done, with its declared size, so totals reach their end.
    const std::string decision = job.decision_for(target);
    if (exists(target)) {
      if (decision == "skip") {
        job.skipped += 1;
        job.done_files += 1;
        job.done_bytes += e.size;
        continue;
      }
      if (decision == "keep_both") {
        out_path = xfer::unique_name(target);
      } else {
        struct stat st {};
        // lstat, so only a real folder at the target stops the replacement.
        if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          return base::fail(target + ": refusing to replace a folder with a file");
        }
      }
    }
    // Parents are made for the path actually written, since an entry may come without its own
    // folder entry.
    if (const auto parent = base::parent_of(out_path); parent && !parent->empty()) {
      if (const int err = make_dirs(*parent); err != 0) return base::fail(base::os_error_at(*parent, err));
    }
    // The buffer is allocated at the first file entry and reused for every later one.
    if (buf.empty()) buf.resize(kChunk);
    if (auto ok = extract_file(*zip, i, out_path, job, progress, buf); !ok) return ok;
  }
  return {};
}

}  // namespace archive

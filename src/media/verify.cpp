/*
 * Decides whether a media file is whole and turns the answer into a Report. verify opens the path
 * without blocking and hands the descriptor to verify_open. That checks the file is regular and
 * non-empty, sniffs its format from the first 16 bytes, runs the format's completeness check and
 * compares the size with an expected one within a tolerance. Every outcome passes through finish,
 * which sets safe_to_delete_source only for an Ok verdict.
 */
#include "media/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "base/counted.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "media/byte_source.hpp"
#include "media/checks.hpp"

namespace media {

std::string_view verdict_text(Verdict v) {
  switch (v) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Truncated:
      return "truncated";
    case Verdict::Unknown:
      return "unknown";
    case Verdict::SizeMismatch:
      return "size_mismatch";
    case Verdict::Unreadable:
      return "unreadable";
  }
  // Reached only for a value outside the enumerators, which then reads as unreadable.
  return "unreadable";
}

std::string_view verdict_word(Verdict v) {
  return v == Verdict::SizeMismatch ? std::string_view("sizemismatch") : verdict_text(v);
}

void write_json(base::JsonWriter& w, const Report& r) {
  w.begin_object();
  w.field("path", r.path);
  w.field("format", r.format);
  w.field("bytes", r.bytes);
  w.field("expected_bytes", r.expected_bytes);
  w.field("verdict", verdict_text(r.verdict));
  w.field("detail", r.detail);
  w.field("safe_to_delete_source", r.safe_to_delete_source);
  w.end_object();
}

std::uint64_t rounding_tolerance(std::uint64_t expected) {
  // Worked numbers: 500000 has step 1000 and tolerance 510, 5000000 has step 100000 and tolerance
  // 51000, and above 999999999 the tolerance is 51000000.
  const std::uint64_t step = expected <= 999999 ? 1000 : expected <= 999999999 ? 100000 : 100000000;
  return step / 2 + step / 100;
}

namespace {

Report finish(Report r, Verdict v, std::string detail) {
  r.verdict = v;
  r.detail = std::move(detail);
  // The single place the delete permission is set, so no other verdict can grant it.
  r.safe_to_delete_source = v == Verdict::Ok;
  return r;
}

Report unreadable(Report r, std::string detail) {
  // An unreadable file is always reported with the format "unknown".
  r.format = "unknown";
  return finish(std::move(r), Verdict::Unreadable, std::move(detail));
}

}  // namespace

Report verify(const std::string& path, std::optional<std::uint64_t> expected, std::optional<std::uint64_t> tolerance) {
  Report r;
  r.path = path;
  r.expected_bytes = expected;

  // Non-blocking, so that a FIFO or a device answers at once instead of waiting for a
  // writer; only a regular file is examined.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // When open fails, stat tells a missing path from one that exists but cannot be opened, and the
  // size is still reported for the latter.
  if (!fd) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return unreadable(std::move(r), "file not found");
    r.bytes = static_cast<std::uint64_t>(st.st_size);
    return unreadable(std::move(r), "could not open the file");
  }
  // The Report built above is dropped; verify_open builds its own from the same path and expected
  // size, with the expected size counted as the library's.
  return verify_open(fd.get(), path, expected, tolerance);
}

Report verify_open(int fd, const std::string& path, std::optional<std::uint64_t> expected,
                   std::optional<std::uint64_t> tolerance, ExpectedFrom from) {
  Report r;
  r.path = path;
  r.expected_bytes = expected;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(std::move(r), "file not found");
  r.bytes = static_cast<std::uint64_t>(st.st_size);
  // A FIFO, device or directory opened above stops here, with its st_size as the byte count.
  if (!S_ISREG(st.st_mode)) return unreadable(std::move(r), "could not open the file");
  if (r.bytes == 0) return finish(std::move(r), Verdict::Truncated, "file is empty");

  FileSource src(fd);
  auto head = read_at(src, 0, 16);
  if (!head) return unreadable(std::move(r), head.error());
  const Kind kind = sniff(*head);
  if (kind == Kind::none) return finish(std::move(r), Verdict::Unknown, "not a recognised image or video format");

  // Only a library-given expected size reaches the completeness check, where it can mark the end
  // of a fragmented movie; a download's own byte count is withheld.
  auto whole = check_completeness(src, r.bytes, kind, *head, from == ExpectedFrom::library ? expected : std::nullopt);
  if (!whole) return unreadable(std::move(r), whole.error());
  r.format = whole->format;
  // A structural problem outranks any size comparison.
  if (!whole->problem.empty()) return finish(std::move(r), Verdict::Truncated, whole->problem);

  if (expected) {
    const std::uint64_t diff = *expected > r.bytes ? *expected - r.bytes : r.bytes - *expected;
    // No tolerance means the size must match exactly; e.g. expected 1000 and got 990 passes with
    // tolerance 510.
    if (diff > tolerance.value_or(0)) {
      std::string detail = "expected about " + base::counted(*expected, "byte", "bytes") + ", got " +
                           std::to_string(r.bytes) + " (off by " + std::to_string(diff) + ")";
      return finish(std::move(r), Verdict::SizeMismatch, std::move(detail));
    }
  }
  return finish(std::move(r), Verdict::Ok, "");
}

Report verify_media(std::string path, std::optional<std::uint64_t> expected_bytes, std::optional<bool> rounded) {
  // The rounding tolerance applies only when rounded is true and a size is given; otherwise the
  // size must match exactly.
  const std::uint64_t tolerance = rounded.value_or(false) && expected_bytes ? rounding_tolerance(*expected_bytes) : 0;
  return verify(path, expected_bytes, tolerance);
}

}  // namespace media

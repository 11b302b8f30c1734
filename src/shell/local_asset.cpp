/*
 * Turns one request into a LocalAsset plan: it decodes and checks the path, opens the file
 * read-only and confirms a regular file through the descriptor, then lets plan_range choose
 * status, offset and length. Every answer, refusal or not, carries the same policy headers. The
 * plan owns the open descriptor, and read_body or a streaming caller later reads from it by
 * position.
 */
#include "shell/local_asset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/percent.hpp"
#include "shell/byte_range.hpp"
#include "shell/content_type.hpp"

namespace shell {
namespace {

// A viewed file is shown, never run: an HTML or SVG document loaded from here gets a
// sandbox with no origin, runs no script and fetches nothing but inline images and
// styles; the declared type is final.
void add_safety_headers(LocalAsset& a) {
  a.headers.emplace_back("Content-Security-Policy", std::string(kAssetPolicy));
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

// Refusals keep no descriptor, so the caller sends `error` as the body.
LocalAsset refused(int status, std::string message) {
  LocalAsset a;
  add_safety_headers(a);
  a.status = status;
  a.error = std::move(message);
  a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return a;
}

// Maps a failed open or fstat: ENOENT to 404, EACCES to 403, anything else, such as EIO, to 500.
int status_for_errno(int err) {
  if (err == ENOENT || err == ENOTDIR) return 404;
  if (err == EACCES || err == EPERM) return 403;
  return 500;
}

// Reads up to the first 512 bytes by position, leaving the descriptor's offset untouched; a failed
// or empty read gives an empty head to content_type_for.
std::string read_head(int fd) {
  std::string head(512, '\0');
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

}  // namespace

LocalAsset open_local_asset(std::string_view method, std::string_view encoded_path,
                            std::optional<std::string_view> range_header) {
  if (method != "GET") return refused(405, std::string(method) + ": only GET is served");
  std::string path = base::percent_decode_lenient(encoded_path);
  // The system would read the path only up to a NUL and open another file than named.
  if (path.find('\0') != std::string::npos) {
    return refused(404, std::string(encoded_path) + ": a path cannot hold a NUL byte");
  }
  if (path.empty() || path.front() != '/') return refused(404, path + ": not an absolute path");

  // O_NONBLOCK keeps the open from waiting on a FIFO or device before the regular-file check can
  // refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    const int err = errno;
    return refused(status_for_errno(err), base::os_error_at(path, err));
  }
  // fstat on the descriptor inspects the very file that was opened, not whatever the path names
  // afterwards.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return refused(status_for_errno(err), base::os_error_at(path, err));
  }
  if (!S_ISREG(st.st_mode)) return refused(403, path + ": not a regular file");

  const auto size = static_cast<std::uint64_t>(st.st_size);
  const RangePlan plan = plan_range(range_header, size);
  LocalAsset a;
  add_safety_headers(a);
  a.status = plan.status;
  a.headers.emplace_back("Accept-Ranges", "bytes");
  if (plan.status == 416) {
    a.headers.emplace_back("Content-Range", plan.content_range);
    a.error = path + ": the requested range is past the end of the file";
    return a;
  }
  // The type is judged from the file name, or from the whole path when there is none, plus the
  // head bytes.
  const std::string name = base::file_name_of(path).value_or(path);
  a.headers.emplace_back("Content-Type", content_type_for(name, read_head(fd.get())));
  a.headers.emplace_back("Content-Length", std::to_string(plan.length));
  if (plan.status == 206) a.headers.emplace_back("Content-Range", plan.content_range);
  a.fd = std::move(fd);
  a.offset = plan.offset;
  a.length = plan.length;
  return a;
}

std::string_view asset_component(std::string_view url_path) {
  if (const auto q = url_path.find_first_of("?#"); q != std::string_view::npos) url_path = url_path.substr(0, q);
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  return url_path;
}

std::optional<std::string> read_body(const LocalAsset& asset) {
  // Without a descriptor the body is the error text; a file that ends or fails before `length`
  // bytes gives nullopt, not a short body.
  if (!asset.fd) return asset.error;
  std::string out(asset.length, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(asset.fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(asset.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace shell

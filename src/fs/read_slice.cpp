#include "fs/read_slice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace fs {
namespace {

constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Opens without waiting: a FIFO with no writer, or a device, must not hold a worker.
Result<base::UniqueFd> open_for_slice(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return base::fail(base::os_error_at(path, EINVAL));
  base::UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::fail(base::os_error_at(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(base::os_error_at(path, errno));
  // A folder goes on to the read, which reports the system's own error for it.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return base::fail(std::string(path) + ": not a regular file");
  return fd;
}

// Fills up to n bytes from offset; stops early only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string out;
  int error = 0;
  out.resize_and_overwrite(n, [&](char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::pread(fd, buf + got, size - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error = errno;
        break;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  });
  if (error != 0) return base::fail(base::os_error_text(error));
  return out;
}

}  // namespace

Result<base::RawBytes> read_slice_local(std::string_view path, std::uint64_t offset, std::uint64_t len) {
  const std::uint64_t n = std::min(len, kMaxSlice);
  auto fd = open_for_slice(path);
  if (!fd) return std::unexpected(std::move(fd).error());
  // Past what a file offset can hold is past the end of any file.
  if (n == 0 || offset >= kMaxOffset) return base::RawBytes{};
  const std::uint64_t room = std::min(n, kMaxOffset - offset);
  auto bytes = read_at(fd->get(), offset, static_cast<std::size_t>(room));
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return base::RawBytes{std::move(*bytes)};
}

}  // namespace fs

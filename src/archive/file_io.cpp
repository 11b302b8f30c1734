/*
 * Reads a byte range of the archive at an absolute offset with pread, leaving any shared file
 * position untouched.
 */
#include "archive/file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "archive/zip_errors.hpp"

namespace archive {

Result<std::size_t> pread_full(int fd, void* buf, std::size_t len, std::uint64_t offset) {
  // Past what a file offset can hold is past the end of any file.
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset >= kMaxOffset) return 0;
  // Clamping keeps `offset + done` within off_t before each cast.
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, kMaxOffset - offset));
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(zip_io_error(errno));
    }
    // Zero from pread means end of file: the shorter count is answered, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace archive

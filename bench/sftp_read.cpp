// Downloads one file over SFTP through the pipelined reader into a local file, in reads
// of the copy engine's buffer size:
//   ovk-sftp-read <port> <user> <key file> <remote path> <local path>
// Connects to 127.0.0.1:<port>; the host key is checked against $HOME/.ssh/known_hosts.
// Prints the negotiated ciphers and the bytes copied; exit status 1 on any failure.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/job.hpp"
#include "sftp/session.hpp"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "ovk-sftp-read: %s\n", text.c_str());
  return 1;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return fail("usage: ovk-sftp-read <port> <user> <key file> <remote path> <local path>");
  sftp::Target target;
  target.host = "127.0.0.1";
  target.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  target.user = argv[2];
  target.key_path = argv[3];
  auto session = sftp::connect(target);
  if (!session) return fail(session.error().text);
  std::printf("ciphers %s\n", (*session)->ciphers().c_str());

  auto reader = (*session)->open_read(argv[4]);
  if (!reader) return fail(std::string(argv[4]) + ": " + reader.error());
  const int out = ::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return fail(std::string(argv[5]) + ": " + std::strerror(errno));
  // The copy engine's step: a remote copy reads its source this many bytes at a time, so
  // the figure says what a copy gets.
  std::vector<char> buf(fs::kBufferBytes);
  std::uint64_t total = 0;
  for (;;) {
    auto got = (*reader)->read(buf);
    if (!got) {
      ::close(out);
      return fail(got.error().text);
    }
    if (*got == 0) break;
    if (!write_all(out, buf.data(), *got)) {
      ::close(out);
      return fail(std::string(argv[5]) + ": " + std::strerror(errno));
    }
    total += *got;
  }
  if (::close(out) != 0) return fail(std::string(argv[5]) + ": " + std::strerror(errno));
  std::printf("bytes %llu\n", static_cast<unsigned long long>(total));
  return 0;
}

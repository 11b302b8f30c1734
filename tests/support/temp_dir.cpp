#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

std::string default_parent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Hands the file's bytes to `take` piece by piece, until the end or until `take` answers
// false; false when the file cannot be opened or read.
template <typename Take>
bool read_pieces(const std::string& path, Take take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char piece[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (n <= 0 || !take(std::string_view(piece, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return ok;
}

}  // namespace

TempDir::TempDir() : TempDir(default_parent()) {}

TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/ovk-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp under " + parent + " failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null; chattr -R -i '" + path_ + "' 2>/dev/null").c_str());
  std::filesystem::remove_all(path_, ec);
}

std::string write_file(const std::string& path, std::string_view contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return path;
}

std::string read_file(const std::string& path) {
  // Room for the whole file at once: suites read files of a hundred megabytes many
  // times, and a growing buffer would copy each one several times over.
  std::string out;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  (void)read_pieces(path, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

bool holds_bytes(const std::string& path, std::string_view expected) {
  std::size_t at = 0;
  bool same = true;
  const bool read = read_pieces(path, [&](std::string_view piece) {
    same = expected.substr(at).starts_with(piece);
    at += piece.size();
    return same;
  });
  return read && same && at == expected.size();
}

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string build_path(std::string_view rel) {
  const char* dir = std::getenv("OVK_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/" + std::string(rel);
}

std::uint64_t blocks_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace testing_support

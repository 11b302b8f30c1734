#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  // The same under `parent` instead.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// A fresh folder on the tmpfs /dev/shm: a file system other than the test folder's, for
// moves that must cross one.
class ShmDir : public TempDir {
 public:
  ShmDir() : TempDir("/dev/shm") {}
};

// Writes a file (creating parent folders) and returns its path.
std::string write_file(const std::string& path, std::string_view contents);
[[nodiscard]] std::string read_file(const std::string& path);
// Whether the file at `path` holds exactly `expected`, read piece by piece: for files too
// large to be worth a copy in memory each time they are checked.
[[nodiscard]] bool holds_bytes(const std::string& path, std::string_view expected);
// The bytes the file system gives `path` (its blocks, as du counts them); 0 after a
// failed test expectation when it cannot be read.
[[nodiscard]] std::uint64_t blocks_of(const std::string& path);

// Runs a command line through /bin/sh and answers its standard output; status in `status`.
std::string run_capture(const std::string& command, int* status = nullptr);

// Path of a built executable: $OVK_BUILD_DIR/<rel>.
[[nodiscard]] std::string build_path(std::string_view rel);

}  // namespace testing_support

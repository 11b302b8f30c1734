// A power cut right after a move onto another volume ends: the moved file is whole at
// its destination or still whole where it was. The destination is an ext4 or an XFS file
// system in an image file on a loop device, shut down without flushing its journal (as a power
// cut leaves it) and mounted again. Needs root and loop devices; skipped elsewhere.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "support/temp_dir.hpp"

using testing_support::holds_bytes;
using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

// The Trash's location is read once per process: fix it before any test runs.
const TempDir& data_home() {
  static const TempDir dir;
  return dir;
}
[[maybe_unused]] const bool data_home_set = [] {
  return ::setenv("XDG_DATA_HOME", data_home().path().c_str(), 1) == 0;
}();

// Runs a command line; answers its output when it exited with 0.
std::optional<std::string> run(const std::string& command) {
  int status = -1;
  std::string out = run_capture(command + " 2>&1", &status);
  if (status != 0) {
    ADD_FAILURE() << command << ": exit " << status << ": " << out;
    return std::nullopt;
  }
  return out;
}

// What this machine lacks for the suite, empty when it has everything.
std::string missing() {
  if (::geteuid() != 0) return "needs root to mount a file system";
  if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices";
  for (const char* tool : {"mkfs.ext4", "losetup", "mount", "umount", "xfs_io"}) {
    int status = -1;
    (void)run_capture(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
    if (status != 0) return std::string("needs ") + tool;
  }
  int status = -1;
  (void)run_capture("losetup --find >/dev/null 2>&1", &status);
  if (status != 0) return "no free loop device";
  return {};
}

// The file systems the suite cuts power under: ext4 always, XFS where its tools are here.
std::vector<std::string> file_systems() {
  std::vector<std::string> out{"ext4"};
  int status = -1;
  (void)run_capture("command -v mkfs.xfs >/dev/null 2>&1 && grep -qw xfs /proc/filesystems", &status);
  if (status == 0) out.emplace_back("xfs");
  return out;
}

// A small file system of type `type` in a sparse image file inside `folder`, on a loop
// device and mounted; unmounted and detached on every way out.
class LoopVolume {
 public:
  LoopVolume(const std::string& folder, std::string type)
      : image_(folder + "/volume.img"), mount_point_(folder + "/mnt"), type_(std::move(type)) {
    stdfs::create_directories(mount_point_);
    {
      // XFS refuses a file system below 300 MiB; the image is sparse either way.
      const off_t size = type_ == "xfs" ? off_t{320} << 20 : off_t{64} << 20;
      const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, size) != 0) ADD_FAILURE() << image_ << ": cannot make the image";
      if (fd >= 0) ::close(fd);
    }
    const std::string make =
        type_ == "xfs" ? "mkfs.xfs -q -f " : "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 ";
    if (!run(make + image_)) return;
    auto device = run("losetup --find --show " + image_);
    if (!device) return;
    device_ = *device;
    while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
    mount();
  }
  ~LoopVolume() {
    unmount();
    if (!device_.empty()) (void)run_capture("losetup -d " + device_ + " 2>&1");
  }
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& path() const { return mount_point_; }

  // Everything so far on the disk, as before any test step.
  [[nodiscard]] bool flush() const { return run("sync -f " + mount_point_).has_value(); }

  // The power cut: the file system stops at once, its journal not flushed; then it is
  // mounted again, replaying what had reached the disk.
  [[nodiscard]] bool power_cut_and_remount() {
    if (!run("xfs_io -x -c shutdown " + mount_point_)) return false;
    unmount();
    mount();
    return mounted_;
  }

 private:
  void mount() {
    if (!device_.empty() && run("mount -t " + type_ + " " + device_ + " " + mount_point_)) mounted_ = true;
  }
  void unmount() {
    if (!mounted_) return;
    int status = -1;
    (void)run_capture("umount " + mount_point_ + " 2>&1", &status);
    if (status != 0) (void)run_capture("umount -l " + mount_point_ + " 2>&1", &status);
    mounted_ = false;
  }

  std::string image_;
  std::string mount_point_;
  std::string type_;
  std::string device_;
  bool mounted_ = false;
};

std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 26);
  return s;
}

using MoveCrash = xfer_test::Transfers;

}  // namespace

TEST_F(MoveCrash, AMovedFileIsWholeAtOnePlaceAfterAPowerCut) {
  if (const std::string lack = missing(); !lack.empty()) GTEST_SKIP() << lack;
  ASSERT_TRUE(data_home_set);
  struct File {
    std::string rel;  // below the item moved
    std::string contents;
  };
  const struct {
    const char* name;
    std::string item;  // the source's name
    std::vector<File> files;
    bool replaces = false;  // the destination holds an older file of the name
  } cases[] = {
      {"a fresh file", "big.bin", {{"", pattern(8 << 20, 'a')}}},
      {"a file replacing another", "big.bin", {{"", pattern(8 << 20, 'b')}}, true},
      {"a folder", "tree", {{"/one.bin", pattern(3 << 20, 'c')}, {"/sub/two.bin", pattern(1 << 20, 'd')}}},
  };
  for (const std::string& type : file_systems())
    for (const auto& c : cases) {
      SCOPED_TRACE(type + ": " + c.name);
      TempDir t;
      LoopVolume volume(t.path(), type);
      ASSERT_TRUE(volume.mounted());
      const std::string src = t / ("src/" + c.item);
      const std::string dest = volume.path() + "/" + c.item;
      std::uint64_t bytes = 0;
      for (const auto& f : c.files) {
        write_file(src + f.rel, f.contents);
        bytes += f.contents.size();
      }
      if (c.replaces) write_file(dest, "the older file");
      ASSERT_TRUE(volume.flush());

      const auto id = start("move", {src}, volume.path(), Json::object(), c.files.size(), bytes);
      ASSERT_EQ(wait_done(id), done_ok(id));
      ASSERT_TRUE(volume.power_cut_and_remount());

      for (const auto& f : c.files) {
        SCOPED_TRACE(c.item + f.rel);
        EXPECT_TRUE(holds_bytes(dest + f.rel, f.contents) || holds_bytes(src + f.rel, f.contents))
            << "the file is whole nowhere";
      }
    }
}

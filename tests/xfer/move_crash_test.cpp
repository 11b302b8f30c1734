// Power cuts on the destination of copies, moves, duplicates, extractions and downloads.
// After a move onto another volume the moved file is whole at its destination or still
// whole where it was; after a cut at any moment of a copy every name holds its old
// version, its new one or (when it had none) nothing, never a cut file, and everything a
// transfer reported done holds its new version. The destination is an ext4 or an XFS file
// system in an image file on a loop device, shut down without flushing its journal (as a
// power cut leaves it) and mounted again. Needs root and loop devices; skipped elsewhere.
// OVK_POWER_CUTS=<n> cuts each copy case n times per file system (2 by default).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_writer.hpp"
#include "capture.hpp"
#include "remote_fixture.hpp"
#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/sftp_place.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using testing_support::holds_bytes;
using testing_support::read_file;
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
  [[nodiscard]] bool power_cut_and_remount() { return shut_down() && remount(); }
  // The two halves, for a cut while a program still writes: the file system stops, and
  // once nothing holds it open it is mounted again.
  [[nodiscard]] bool shut_down() const { return run("xfs_io -x -c shutdown " + mount_point_).has_value(); }
  [[nodiscard]] bool remount() {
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

namespace {

// Cuts per copy case and file system.
int cuts_per_case() {
  const char* v = std::getenv("OVK_POWER_CUTS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 2;
}

// What one name may hold after a cut: its old bytes (none: it was absent) or its new
// ones, and only the new ones once the transfer reported it was done.
struct Expected {
  std::string path;
  std::optional<std::string> old_bytes;
  std::string new_bytes;
};

// The bytes at `path`, or none when nothing is there.
std::optional<std::string> bytes_at(const std::string& path) {
  std::error_code ec;
  if (!stdfs::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path);
}

std::string shown(const std::optional<std::string>& bytes) {
  if (!bytes) return "absent";
  return std::to_string(bytes->size()) + " bytes";
}

class PowerCut : public xfer_test::RemoteTransfers {
 protected:
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    server_ = nullptr;
    keys_ = nullptr;
  }

  // The suite's sshd, started for the first download case; the test's connection "box"
  // logs in to it, in a folder of the test's own.
  void connect_box() {
    if (server_ == nullptr) {
      server_ = new sshd_test::Sshd();
      keys_ = new testing_support::TempDir();
      server_->authorize(sshd_test::make_key(*keys_ / "id_ed25519", "ed25519"));
      scanned_ = sshd_test::keyscan(server_->port());
    }
    home = std::make_unique<sshd_test::TestHome>();
    home->write_known_hosts(scanned_);
    auto session = sftp::connect(sshd_test::loopback_target(*server_, *keys_ / "id_ed25519"));
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE((*session)->mkdir("cut"));
    reg->store("box", conn::sftp_backend("cut", *session));
  }
  [[nodiscard]] std::string there(const std::string& rel) const { return server_->login_dir() + "/cut/" + rel; }
  void put(const std::string& rel, const std::string& bytes) {
    write_file(there(rel), bytes);
    sshd_test::give_to_test_account(server_->login_dir() + "/cut");
  }

  static inline sshd_test::Sshd* server_ = nullptr;
  static inline testing_support::TempDir* keys_ = nullptr;
  static inline std::string scanned_;
  std::unique_ptr<sshd_test::TestHome> home;
};

// One kind of copy: what it leaves on the volume beforehand, how it starts (answering a
// check of whether it has reported its end), and what each name may hold afterwards.
struct CopyCase {
  const char* name;
  std::function<void(const std::string& volume)> prepare;
  std::function<std::function<bool()>(const std::string& volume)> start;
  std::function<std::vector<Expected>(const std::string& volume)> expected;
};

}  // namespace

TEST_F(PowerCut, EveryNameHoldsItsOldOrNewVersionOrNothingAfterACutAtAnyMoment) {
  if (const std::string lack = missing(); !lack.empty()) GTEST_SKIP() << lack;
  ASSERT_TRUE(data_home_set);
  connect_box();

  // The sources, outside the volume: a large file, a tree of many small files, an archive.
  const std::string big = pattern(12 << 20, 'n');
  const std::string old_big = pattern(4 << 20, 'o');
  write_file(t / "src/big.bin", big);
  std::vector<std::pair<std::string, std::string>> small;  // relative path, contents
  for (int i = 0; i < 400; ++i) {
    small.emplace_back("many/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                       pattern(4096, static_cast<char>('a' + i % 20)));
  }
  for (const auto& [rel, bytes] : small) write_file(t / ("src/" + rel), bytes);
  std::vector<testing_support::ZipItem> entries;
  std::vector<std::pair<std::string, std::string>> zipped;
  for (int i = 0; i < 40; ++i)
    zipped.emplace_back("docs/e" + std::to_string(i), pattern(64 << 10, static_cast<char>('b' + i % 20)));
  zipped.emplace_back("docs/large.bin", pattern(6 << 20, 'z'));
  for (const auto& [rel, bytes] : zipped) entries.push_back(testing_support::stored(rel, bytes));
  testing_support::write_zip(t / "src/a.zip", entries);
  // On the server: a few files and a large one to download.
  std::vector<std::pair<std::string, std::string>> remote;
  for (int i = 0; i < 20; ++i)
    remote.emplace_back("down/r" + std::to_string(i), pattern(64 << 10, static_cast<char>('c' + i % 20)));
  remote.emplace_back("down/large.bin", pattern(8 << 20, 'y'));
  for (const auto& [rel, bytes] : remote) put(rel, bytes);

  const auto transfer = [this](const std::string& op, const std::string& source, const std::string& dest) {
    const auto id = start(op, {source}, dest);
    return std::function<bool()>([this, id] { return !events_of(id, "transfer-done").empty(); });
  };
  const auto all_of = [](const std::vector<std::pair<std::string, std::string>>& files, const std::string& below) {
    std::vector<Expected> out;
    for (const auto& [rel, bytes] : files) out.push_back({below + "/" + rel, std::nullopt, bytes});
    return out;
  };
  const std::vector<CopyCase> cases{
      {"an overwrite", [&](const std::string& v) { write_file(v + "/big.bin", old_big); },
       [&](const std::string& v) { return transfer("copy", t / "src/big.bin", v); },
       [&](const std::string& v) {
         return std::vector<Expected>{{v + "/big.bin", old_big, big}};
       }},
      {"a fresh copy of many small files", [](const std::string&) {},
       [&](const std::string& v) { return transfer("copy", t / "src/many", v); },
       [&](const std::string& v) { return all_of(small, v); }},
      {"a duplicate", [&](const std::string& v) { write_file(v + "/dup.bin", big); },
       [&](const std::string& v) {
         auto replied = std::make_shared<std::atomic<bool>>(false);
         router.call("duplicate_paths", Json{{"paths", {v + "/dup.bin"}}}.dump(),
                     [replied](const ipc::Reply&) { replied->store(true); });
         return std::function<bool()>([replied] { return replied->load(); });
       },
       [&](const std::string& v) {
         return std::vector<Expected>{{v + "/dup.bin", big, big}, {v + "/dup (2).bin", std::nullopt, big}};
       }},
      {"an extraction", [](const std::string&) {},
       [&](const std::string& v) { return transfer("copy", t / "src/a.zip!/docs", v); },
       [&](const std::string& v) { return all_of(zipped, v); }},
      {"an SFTP download", [](const std::string&) {},
       [&](const std::string& v) { return transfer("copy", "ovk://box/down", v); },
       [&](const std::string& v) { return all_of(remote, v); }},
  };

  std::mt19937 random(std::random_device{}());
  const int cuts = cuts_per_case();
  for (const std::string& type : file_systems()) {
    TempDir place;
    LoopVolume volume(place.path(), type);
    ASSERT_TRUE(volume.mounted());
    const std::string v = volume.path();
    const auto reset = [&](const CopyCase& c) {
      for (const auto& e : stdfs::directory_iterator(v))
        if (e.path().filename() != "lost+found") stdfs::remove_all(e.path());
      c.prepare(v);
      return volume.flush();
    };
    for (const CopyCase& c : cases) {
      // Once uncut, which also tells how long the copy takes.
      SCOPED_TRACE(type + ": " + c.name);
      ASSERT_TRUE(reset(c));
      const auto began = std::chrono::steady_clock::now();
      const auto ended = c.start(v);
      ASSERT_TRUE(testing_support::run_until(ended, std::chrono::seconds(120)));
      const auto took = std::chrono::steady_clock::now() - began;
      for (const Expected& e : c.expected(v)) EXPECT_EQ(shown(bytes_at(e.path)), shown(e.new_bytes)) << e.path;

      for (int cut = 0; cut < cuts; ++cut) {
        ASSERT_TRUE(reset(c));
        // From the start to a while after the end: during the copy and after it.
        const auto span =
            std::chrono::duration_cast<std::chrono::milliseconds>(took * 3 / 2) + std::chrono::milliseconds(50);
        const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, span.count())(random));
        SCOPED_TRACE("cut " + std::to_string(cut) + " after " + std::to_string(delay.count()) + " ms");
        const auto finished = c.start(v);
        testing_support::run_for(delay);
        const bool reported = finished();  // before the cut: its end was sent before
        ASSERT_TRUE(volume.shut_down());
        // Every descriptor on the volume is closed once the copy ended.
        ASSERT_TRUE(testing_support::run_until(finished, std::chrono::seconds(120)));
        ASSERT_TRUE(volume.remount());
        for (const Expected& e : c.expected(v)) {
          const auto now = bytes_at(e.path);
          const bool is_new = now == e.new_bytes;
          const bool is_old = now == e.old_bytes;
          EXPECT_TRUE(is_new || is_old) << e.path << " holds " << shown(now) << ", neither its old ("
                                        << shown(e.old_bytes) << ") nor its new version";
          if (reported) {
            EXPECT_TRUE(is_new) << e.path << ": reported done, but it holds " << shown(now);
          }
        }
      }
    }
  }
}

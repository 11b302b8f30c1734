// Remote transfers and the remote folder commands over SFTP, against a real sshd on
// loopback whose sessions start in a login folder of their own.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "remote_fixture.hpp"
#include "servers/sshd.hpp"

using testing_support::read_file;
using testing_support::write_file;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

class Sftp : public xfer_test::RemoteTransfers {
 protected:
  static void SetUpTestSuite() {
    server_ = new sshd_test::Sshd();
    keys_ = new testing_support::TempDir();
    server_->authorize(sshd_test::make_key(*keys_ / "id_ed25519", "ed25519"));
    scanned_ = new std::string(sshd_test::keyscan(server_->port()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    delete scanned_;
  }
  static sftp::Target target() {
    sftp::Target target;
    target.host = "127.0.0.1";
    target.port = static_cast<std::uint16_t>(server_->port());
    target.user = sshd_test::kTestUser;
    target.key_path = *keys_ / "id_ed25519";
    return target;
  }
  void SetUp() override {
    home = std::make_unique<sshd_test::TestHome>();
    home->write_known_hosts(*scanned_);
    auto session = sftp::connect(target());
    ASSERT_TRUE(session) << session.error();
    // Each test works in a folder of its own inside the login folder.
    folder = testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE((*session)->mkdir(folder)) << folder;
    reg->store("box", conn::Backend{conn::SftpBackend{folder, *session}});
  }

  // A path on the server's disk, inside this test's folder.
  [[nodiscard]] std::string there(const std::string& rel) const { return server_->login_dir() + "/" + folder + "/" + rel; }
  // Puts a file on the server as the account the sessions log in as.
  void put(const std::string& rel, const std::string& bytes) {
    write_file(there(rel), bytes);
    sshd_test::give_to_test_account(server_->login_dir() + "/" + folder);
  }

  static inline sshd_test::Sshd* server_ = nullptr;
  static inline testing_support::TempDir* keys_ = nullptr;
  static inline std::string* scanned_ = nullptr;
  std::unique_ptr<sshd_test::TestHome> home;
  std::string folder;
};

TEST_F(Sftp, MoveThereAndBackKeepsEveryByteAndName) {
  write_file(t / "tree/a\\b.txt", "backslash");
  write_file(t / "tree/big.bin", xfer_test::pattern((5 << 19) + 17));
  write_file(t / "tree/sub/deep/c.txt", "c");
  const auto original = xfer_test::local_tree(t / "tree");
  const Json p = plan({t / "tree"}, "ovk://box/in/new");
  EXPECT_EQ(p["total_files"], 3);
  EXPECT_EQ(p["remote"], true);
  const auto up = start("move", {t / "tree"}, "ovk://box/in/new");
  EXPECT_EQ(wait_done(up), done_ok(up));
  EXPECT_FALSE(stdfs::exists(t / "tree"));
  EXPECT_EQ(xfer_test::local_tree(there("in/new/tree")), original) << "missing folders are made on the way";
  const Json back_plan = plan({"ovk://box/in/new/tree"}, t / "back");
  EXPECT_EQ(back_plan["total_files"], 3);
  EXPECT_EQ(back_plan["total_bytes"], (5 << 19) + 17 + 9 + 1);
  const auto down = start("move", {"ovk://box/in/new/tree"}, t / "back");
  EXPECT_EQ(wait_done(down), done_ok(down));
  EXPECT_EQ(xfer_test::local_tree(t / "back/tree"), original);
  EXPECT_FALSE(stdfs::exists(there("in/new/tree"))) << "the source folder goes with its emptied folders";
}

TEST_F(Sftp, Decisions) {
  write_file(t / "src/photo.jpg", "new bytes");
  struct Row {
    std::string decision;
    std::string photo, second;
    std::uint64_t skipped;
  };
  const Row rows[] = {{"skip", "old", "<absent>", 1},
                      {"keep_both", "old", "new bytes", 0},
                      {"overwrite", "new bytes", "<absent>", 0},
                      {"replace", "new bytes", "<absent>", 0}};
  auto text = [&](const std::string& rel) { return stdfs::exists(there(rel)) ? read_file(there(rel)) : "<absent>"; };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.decision);
    put("d/photo.jpg", "old");
    stdfs::remove(there("d/photo (2).jpg"));
    const Json p = plan({t / "src/photo.jpg"}, "ovk://box/d");
    ASSERT_EQ(p["conflicts"].size(), 1u) << p;
    const std::string key = p["conflicts"][0]["dest"];
    EXPECT_EQ(key, folder + "/d/photo.jpg");
    const auto id = start("copy", {t / "src/photo.jpg"}, "ovk://box/d", {{key, r.decision}});
    EXPECT_EQ(wait_done(id), done_ok(id, r.skipped));
    EXPECT_EQ(text("d/photo.jpg"), r.photo);
    EXPECT_EQ(text("d/photo (2).jpg"), r.second);
    EXPECT_EQ(events_of(id, "transfer-progress").empty(), r.skipped == 1);
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(there("d"))) names.push_back(e.path().filename());
    EXPECT_LE(names.size(), 2u) << "no temporary stays behind";
  }
}

// Both ways, a copy gets the source's rwx bits (never setuid) less the umask, for a new
// file and for one that replaces a file of other bits.
TEST_F(Sftp, ModesTable) {
  struct Row {
    unsigned source;
    mode_t umask;
  };
  const auto octal = [](unsigned m) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", m);
    return std::string(buf);
  };
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777U : 0xFFFFU;
  };
  int n = 0;
  for (const Row row : {Row{0600, 022}, Row{0640, 022}, Row{0755, 022}, Row{04755, 022}, Row{0600, 077},
                        Row{0640, 077}, Row{0755, 077}, Row{04755, 077}}) {
    const unsigned want = row.source & 0777U & ~static_cast<unsigned>(row.umask);
    SCOPED_TRACE("source " + octal(row.source) + ", umask " + octal(row.umask));
    const std::string rel = "m" + std::to_string(n++);
    write_file(t / rel + "/key", "local bytes");
    ASSERT_EQ(::chmod((t / rel + "/key").c_str(), row.source), 0);
    put(rel + "/key", "remote bytes");
    put(rel + "/over/key", "older remote");
    write_file(t / "down-over/" + rel + "/key", "older local");
    ASSERT_EQ(::chmod(there(rel + "/key").c_str(), row.source), 0);
    ASSERT_EQ(::chmod(there(rel + "/over/key").c_str(), 0666 & ~row.source), 0);
    ASSERT_EQ(::chmod((t / "down-over/" + rel + "/key").c_str(), 0666 & ~row.source), 0);

    const mode_t old_mask = ::umask(row.umask);
    const auto up_fresh = start("copy", {t / rel + "/key"}, "ovk://box/" + rel + "/up");
    const Json up_fresh_done = wait_done(up_fresh);
    const auto up_over = start("copy", {t / rel + "/key"}, "ovk://box/" + rel + "/over");
    const Json up_over_done = wait_done(up_over);
    const auto down_fresh = start("copy", {"ovk://box/" + rel + "/key"}, t / "down-fresh/" + rel);
    const Json down_fresh_done = wait_done(down_fresh);
    const auto down_over = start("copy", {"ovk://box/" + rel + "/key"}, t / "down-over/" + rel);
    const Json down_over_done = wait_done(down_over);
    ::umask(old_mask);

    EXPECT_EQ(up_fresh_done, done_ok(up_fresh));
    EXPECT_EQ(up_over_done, done_ok(up_over));
    EXPECT_EQ(down_fresh_done, done_ok(down_fresh));
    EXPECT_EQ(down_over_done, done_ok(down_over));
    EXPECT_EQ(read_file(there(rel + "/over/key")), "local bytes");
    EXPECT_EQ(read_file(t / "down-over/" + rel + "/key"), "remote bytes");
    EXPECT_EQ(octal(mode_of(there(rel + "/up/key"))), octal(want)) << "upload, new file";
    EXPECT_EQ(octal(mode_of(there(rel + "/over/key"))), octal(want)) << "upload, overwrite";
    EXPECT_EQ(octal(mode_of(t / "down-fresh/" + rel + "/key")), octal(want)) << "download, new file";
    EXPECT_EQ(octal(mode_of(t / "down-over/" + rel + "/key")), octal(want)) << "download, overwrite";
  }
}

// A download into a destination that holds a link below the chosen folder is refused;
// nothing reaches the folder the link points to.
TEST_F(Sftp, DownloadRefusesALinkInTheDestination) {
  put("dir/sub/f", "payload");
  stdfs::create_directories(t / "OUTSIDE");
  stdfs::create_directories(t / "dst/dir");
  stdfs::create_directory_symlink(t / "OUTSIDE", t / "dst/dir/sub");
  const auto id = start("copy", {"ovk://box/dir"}, t / "dst");
  EXPECT_EQ(wait_done(id), done_failed(id, t / "dst/dir/sub: refusing to write through a link"));
  EXPECT_TRUE(stdfs::is_empty(t / "OUTSIDE"));
}

TEST_F(Sftp, AStatThatFailsFailsTheSkipAndLeavesTheFile) {
  put("locked/photo.jpg", "old");
  ASSERT_EQ(::chmod(there("locked").c_str(), 0), 0);
  write_file(t / "photo.jpg", "new");
  const std::string key = folder + "/locked/photo.jpg";
  const auto id = start("copy", {t / "photo.jpg"}, "ovk://box/locked", {{key, "skip"}});
  EXPECT_EQ(wait_done(id), done_failed(id, key + ": Permission denied"));
  ::chmod(there("locked").c_str(), 0755);
  EXPECT_EQ(read_file(there("locked/photo.jpg")), "old");
}

TEST_F(Sftp, CancelHalfWayKeepsTheOldFile) {
  write_file(t / "big.bin", xfer_test::pattern(6 << 20));
  put("d/big.bin", "old file");
  app.on_emit = [this](const xfer_test::Event& e) {
    if (e.name == "transfer-progress") cancel_all();
  };
  const auto id = start("move", {t / "big.bin"}, "ovk://box/d");
  EXPECT_EQ(wait_done(id), (Json{{"id", id}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"skipped", 0}}));
  app.on_emit = nullptr;
  EXPECT_EQ(xfer_test::local_tree(there("d")), (std::map<std::string, std::string>{{"big.bin", "old file"}}));
  EXPECT_TRUE(stdfs::exists(t / "big.bin"));
}

// An overwrite whose SSH session dies half-way (its server processes killed, as a
// dropped link or a restarted server would): the old file stays as it was. The hidden
// temporary cannot be removed over a session that is gone; it stays beside the old file
// under its own name, never the final one.
TEST_F(Sftp, OverwriteCutByAKilledSessionKeepsTheOldFile) {
  write_file(t / "big.bin", xfer_test::pattern(6 << 20));
  put("d/big.bin", "old file");
  bool killed = false;
  app.on_emit = [&](const xfer_test::Event& e) {
    if (e.name != "transfer-progress" || killed) return;
    killed = true;
    for (const pid_t p : storage_test::descendants(server_->pid())) ::kill(p, SIGKILL);
  };
  const auto id = start("copy", {t / "big.bin"}, "ovk://box/d");
  const Json done = wait_done(id);
  app.on_emit = nullptr;
  ASSERT_TRUE(killed);
  EXPECT_EQ(done.at("ok"), false) << done;
  EXPECT_EQ(done.at("cancelled"), false);
  EXPECT_TRUE(done.at("error").is_string() && done.at("error").get<std::string>().starts_with(folder + "/d/big.bin: "))
      << done;
  EXPECT_EQ(read_file(there("d/big.bin")), "old file");
  auto again = sftp::connect(target());
  ASSERT_TRUE(again) << again.error();
  auto listed = (*again)->list(folder + "/d");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> others;
  for (const auto& a : *listed)
    if (a.name != "big.bin") others.push_back(a.name);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_TRUE(others[0].starts_with(".big.bin.ovk-part-")) << others[0];
  // A new session overwrites as usual.
  reg->store("box", conn::Backend{conn::SftpBackend{folder, *again}});
  const auto retry = start("copy", {t / "big.bin"}, "ovk://box/d");
  EXPECT_EQ(wait_done(retry), done_ok(retry));
  EXPECT_TRUE(read_file(there("d/big.bin")) == read_file(t / "big.bin"));
}

// The real session, with every remove and rmdir it sends recorded in order (the session
// answers each request before the next goes, so this is the order the server saw).
class RecordingSession final : public sftp::Session {
 public:
  explicit RecordingSession(sftp::Shared real) : real_(std::move(real)) {}
  std::vector<std::string> deletes;

  Result<std::string> realpath(std::string_view p) override { return real_->realpath(p); }
  Result<std::optional<sftp::Attrs>> stat(std::string_view p) override { return real_->stat(p); }
  Result<std::optional<sftp::Attrs>> lstat(std::string_view p) override { return real_->lstat(p); }
  Result<std::vector<sftp::Attrs>> list(std::string_view p) override { return real_->list(p); }
  Result<std::unique_ptr<sftp::Reader>> open_read(std::string_view p) override { return real_->open_read(p); }
  Result<std::unique_ptr<sftp::Writer>> open_write(std::string_view p, std::uint32_t mode) override {
    return real_->open_write(p, mode);
  }
  base::Status mkdir(std::string_view p) override { return real_->mkdir(p); }
  base::Status rmdir(std::string_view p) override {
    deletes.push_back("rmdir " + std::string(p));
    return real_->rmdir(p);
  }
  base::Status remove(std::string_view p) override {
    deletes.push_back("remove " + std::string(p));
    return real_->remove(p);
  }
  base::Status rename(std::string_view a, std::string_view b) override { return real_->rename(a, b); }
  [[nodiscard]] bool posix_rename_offered() const override { return real_->posix_rename_offered(); }
  [[nodiscard]] bool broken() const override { return real_->broken(); }
  [[nodiscard]] std::string ciphers() override { return real_->ciphers(); }

 private:
  sftp::Shared real_;
};

TEST_F(Sftp, FolderCommands) {
  put("x/a/1.txt", "1");
  put("x/b.txt", "b");
  stdfs::create_directories(there("x/c"));
  sshd_test::give_to_test_account(there("x"));
  auto recording = std::make_shared<RecordingSession>(std::get<conn::SftpBackend>(reg->cached("box")->access).session);
  reg->store("rec", conn::Backend{conn::SftpBackend{folder, recording}});
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://rec/x"}}}), "");
  EXPECT_FALSE(stdfs::exists(there("x")));
  // Files first (the folder's own before those of its subfolders), then the inner
  // folders deepest first, then the folder.
  const std::string x = folder + "/x";
  EXPECT_EQ(recording->deletes, (std::vector<std::string>{"remove " + x + "/b.txt", "remove " + x + "/a/1.txt",
                                                           "rmdir " + x + "/c", "rmdir " + x + "/a", "rmdir " + x}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://box/p/q"}, {"name", "new"}}), "");
  EXPECT_TRUE(stdfs::is_directory(there("p/q/new")));
  stdfs::create_directories(there("ro"));
  sshd_test::give_to_test_account(there("ro"));
  ASSERT_EQ(::chmod(there("ro").c_str(), 0555), 0);
  EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://box/ro"}, {"name", "new"}}),
            folder + "/ro/new: Permission denied");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://box/nothing-here"}}}),
            folder + "/nothing-here: No such file");
}

TEST_F(Sftp, LoginFolderIsAConnectionRoot) {
  auto session = std::get<conn::SftpBackend>(reg->cached("box")->access).session;
  reg->store("login", conn::Backend{conn::SftpBackend{"", session}});
  const auto id = start("copy", {"ovk://login/"}, t / "out");
  EXPECT_EQ(wait_done(id), done_failed(id, "Cannot transfer a connection root"));
  EXPECT_EQ(plan({"ovk://login/"}, t / "out"), Json("Cannot transfer a connection root"));
}

}  // namespace

// Remote transfers and the remote folder commands over SFTP, against a real sshd on
// loopback whose sessions start in a login folder of their own.
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "base/utf8.hpp"
#include "remote_fixture.hpp"
#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/listing_bounds.hpp"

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
  static sftp::Target target() { return sshd_test::loopback_target(*server_, *keys_ / "id_ed25519"); }
  void SetUp() override {
    home = std::make_unique<sshd_test::TestHome>();
    home->write_known_hosts(*scanned_);
    auto session = sftp::connect(target());
    ASSERT_TRUE(session) << session.error();
    // Each test works in a folder of its own inside the login folder.
    folder = testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE((*session)->mkdir(folder)) << folder;
    reg->store("box", conn::sftp_backend(folder, *session));
  }

  // A path on the server's disk, inside this test's folder.
  [[nodiscard]] std::string there(const std::string& rel) const {
    return server_->login_dir() + "/" + folder + "/" + rel;
  }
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

TEST_F(Sftp, NamesThatAreNotUtf8AreAddressedByTheirBytes) {
  // The server's file \xff\xfe.bin beside the valid name that shows the same: the
  // listing is valid UTF-8 and names each exactly; reading, copying down and deleting
  // through that form reach that file alone.
  const std::string raw = "\xff\xfe.bin", look = "\xEF\xBF\xBD\xEF\xBF\xBD.bin";
  const std::string raw_form = "\xEF\x9F\xBF\xEF\x9F\xBE.bin";
  put("odd/" + raw, "raw bytes");
  put("odd/" + look, "look-alike");
  const auto listed = call("list_dir", {{"path", "ovk://box/odd"}, {"columns", true}});
  ASSERT_TRUE(listed.ok()) << listed.body;
  ASSERT_TRUE(base::is_valid_utf8(listed.body));
  const Json l = Json::parse(listed.body);
  EXPECT_EQ(l.at("names"), look + "/" + look) << l;
  ASSERT_EQ(l.value("exact_names", Json::object()).size(), 1u) << l;
  EXPECT_EQ(l.at("exact_names").begin().value(), raw_form);
  std::string dir = l.at("path");
  if (dir.ends_with('/')) dir.pop_back();

  const auto slice = call("read_slice", {{"path", dir + "/" + raw_form}, {"offset", 0}, {"len", 64}});
  ASSERT_TRUE(slice.ok()) << slice.body;
  EXPECT_EQ(slice.body, "raw bytes");
  const auto down = start("copy", {dir + "/" + raw_form}, t / "down");
  EXPECT_EQ(wait_done(down), done_ok(down));
  EXPECT_EQ(read_file(t / ("down/" + raw)), "raw bytes");
  EXPECT_FALSE(stdfs::exists(t / ("down/" + look)));
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {dir + "/" + raw_form}}}), "");
  EXPECT_FALSE(stdfs::exists(there("odd/" + raw)));
  EXPECT_EQ(read_file(there("odd/" + look)), "look-alike");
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

// The source is rewritten in place after the first 1 MiB was copied: the stat at the end
// shows another size and time, so the move fails, leaves nothing at the destination and
// keeps the new version.
TEST_F(Sftp, ASourceRewrittenMidDownloadFailsAndTheMoveKeepsIt) {
  put("src/big.bin", xfer_test::pattern(6 << 20));
  const std::string new_bytes = "rewritten " + xfer_test::pattern(5 << 20);
  bool rewritten = false;
  app.on_emit = [&](const xfer_test::Event& e) {
    if (e.name != "transfer-progress" || rewritten) return;
    rewritten = true;
    write_file(there("src/big.bin"), new_bytes);
  };
  stdfs::create_directories(t / "out");
  const auto id = start("move", {"ovk://box/src/big.bin"}, t / "out");
  EXPECT_EQ(wait_done(id), done_failed(id, folder + "/src/big.bin: changed while it was copied"));
  app.on_emit = nullptr;
  EXPECT_TRUE(rewritten);
  EXPECT_TRUE(stdfs::is_empty(t / "out"));
  EXPECT_TRUE(read_file(there("src/big.bin")) == new_bytes);
}

// A walk goes no deeper than the listing bound (lowered here) and fails naming the folder
// and the bound; within it the same tree walks whole.
TEST_F(Sftp, AWalkStopsAtTheDepthBound) {
  put("deep/a/b/c/d/f.txt", "f");
  struct Restore {
    ~Restore() { storage::set_listing_bounds(storage::ListingBounds{}); }
  } restore;
  storage::ListingBounds low;
  low.depth = 3;
  storage::set_listing_bounds(low);
  EXPECT_EQ(plan({"ovk://box/deep"}, t / "out"), Json(folder + "/deep: folders nest deeper than 3 levels"));
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://box/deep"}}}),
            folder + "/deep: folders nest deeper than 3 levels");
  low.depth = 4;
  storage::set_listing_bounds(low);
  EXPECT_EQ(plan({"ovk://box/deep"}, t / "out")["total_files"], 1);
  EXPECT_TRUE(stdfs::exists(there("deep/a/b/c/d/f.txt")));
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
  for (const Row row : {Row{0600, 022}, Row{0640, 022}, Row{0755, 022}, Row{04755, 022}, Row{0600, 077}, Row{0640, 077},
                        Row{0755, 077}, Row{04755, 077}}) {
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
  // The link is what failed: the message names it, as every SFTP message of a lost link.
  const std::string link = "127.0.0.1:" + std::to_string(server_->port()) + ": ";
  EXPECT_TRUE(done.at("error").is_string() && done.at("error").get<std::string>().starts_with(link)) << done;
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
  reg->store("box", conn::sftp_backend(folder, *again));
  const auto retry = start("copy", {t / "big.bin"}, "ovk://box/d");
  EXPECT_EQ(wait_done(retry), done_ok(retry));
  EXPECT_TRUE(read_file(there("d/big.bin")) == read_file(t / "big.bin"));
}

// The real session, with every remove and rmdir it sends recorded in order (the session
// answers each request before the next goes, so this is the order the server saw), and
// every rename with them in `steps`. It can hide the server's replacing rename, and run
// a hook after each plain rename.
class RecordingSession final : public sftp::Session {
 public:
  explicit RecordingSession(sftp::Shared real) : real_(std::move(real)) {}
  std::vector<std::string> deletes;
  std::vector<std::string> steps;
  bool offer_posix_rename = true;
  std::function<void()> after_rename;
  // Runs before each rename of either kind, with its target.
  std::function<void(std::string_view)> before_rename;

  Result<std::string> realpath(std::string_view p) override { return real_->realpath(p); }
  Result<std::optional<sftp::Attrs>> stat(std::string_view p) override { return real_->stat(p); }
  Result<std::optional<sftp::Attrs>> lstat(std::string_view p) override { return real_->lstat(p); }
  base::Status each_entry(std::string_view p, remote::ListingTally& tally,
                          const std::function<base::Status(sftp::Attrs&&)>& take) override {
    return real_->each_entry(p, tally, take);
  }
  Result<std::unique_ptr<sftp::Reader>> open_read(std::string_view p) override { return real_->open_read(p); }
  Result<std::unique_ptr<sftp::Writer>> open_write(std::string_view p, std::uint32_t mode) override {
    return real_->open_write(p, mode);
  }
  base::Status mkdir(std::string_view p) override { return real_->mkdir(p); }
  base::Status rmdir(std::string_view p) override {
    deletes.push_back("rmdir " + std::string(p));
    steps.push_back(deletes.back());
    return real_->rmdir(p);
  }
  base::Status remove(std::string_view p) override {
    deletes.push_back("remove " + std::string(p));
    steps.push_back(deletes.back());
    return real_->remove(p);
  }
  base::Status rename(std::string_view a, std::string_view b) override {
    steps.push_back("rename " + std::string(a) + " " + std::string(b));
    if (before_rename) before_rename(b);
    auto r = real_->rename(a, b);
    if (after_rename) after_rename();
    return r;
  }
  base::Status posix_rename(std::string_view a, std::string_view b) override {
    steps.push_back("posix-rename " + std::string(a) + " " + std::string(b));
    if (before_rename) before_rename(b);
    return real_->posix_rename(a, b);
  }
  [[nodiscard]] bool posix_rename_offered() const override {
    return offer_posix_rename && real_->posix_rename_offered();
  }
  [[nodiscard]] bool broken() const override { return real_->broken(); }
  [[nodiscard]] std::string ciphers() override { return real_->ciphers(); }

 private:
  sftp::Shared real_;
};

// The hidden names in a folder on the server's disk, the temporaries and aside copies.
std::vector<std::string> hidden_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename());
  return out;
}

// An overwrite replaces the old file in one step when the server offers its replacing
// rename, and through an aside copy when it does not; either way nothing is removed
// but that aside copy, after the new file has the name. A new file takes its name with
// the one plain rename, which never replaces, whatever the server offers. The same
// holds for a file of a folder, whose folder's listing stood in for the file's stat.
TEST_F(Sftp, OverwriteNeverLeavesTheNameEmpty) {
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
  write_file(t / "src/report.txt", "new bytes");
  struct Row {
    bool posix;
    bool old_there;
    bool in_folder;  // the folder src is copied, its listing deciding
  };
  const Row rows[] = {{true, true, false}, {false, true, false}, {true, false, false}, {false, false, false},
                      {true, true, true},  {false, true, true},  {true, false, true},  {false, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.posix ? "posix-rename" : "plain renames") + (r.old_there ? ", old file" : ", new file") +
                 (r.in_folder ? ", in a folder" : ""));
    const std::string rel = r.in_folder ? "d/src" : "d";
    const std::string dest = folder + "/" + rel + "/report.txt";
    stdfs::remove_all(there("d"));
    put("d/keep.txt", "kept");
    if (r.old_there) put(rel + "/report.txt", "old");
    recording->steps.clear();
    recording->offer_posix_rename = r.posix;
    const auto id = start("copy", {r.in_folder ? t / "src" : t / "src/report.txt"}, "ovk://rec/d");
    EXPECT_EQ(wait_done(id), done_ok(id));
    EXPECT_EQ(read_file(there(rel + "/report.txt")), "new bytes");
    EXPECT_EQ(hidden_in(there(rel)), std::vector<std::string>{}) << "no temporary or aside copy stays";
    const std::string temp = folder + "/" + rel + "/.report.txt.ovk-part-";
    if (!r.old_there || r.posix) {
      ASSERT_EQ(recording->steps.size(), 1u) << testing::PrintToString(recording->steps);
      EXPECT_TRUE(recording->steps[0].starts_with((r.old_there ? "posix-rename " : "rename ") + temp))
          << recording->steps[0];
      EXPECT_TRUE(recording->steps[0].ends_with(" " + dest));
      continue;
    }
    // The old file moves aside, the new one into place, then the aside copy goes.
    ASSERT_EQ(recording->steps.size(), 3u) << testing::PrintToString(recording->steps);
    const std::string aside = recording->steps[0].substr(("rename " + dest + " ").size());
    EXPECT_EQ(recording->steps[0], "rename " + dest + " " + aside);
    EXPECT_TRUE(aside.starts_with(temp)) << aside;
    EXPECT_TRUE(recording->steps[1].starts_with("rename " + temp));
    EXPECT_TRUE(recording->steps[1].ends_with(" " + dest));
    EXPECT_EQ(recording->steps[2], "remove " + aside);
  }
}

// A folder's files are decided from one listing of the destination folder. A file that
// another client puts under one of the names after that listing is kept, whatever the
// server offers and although no decision was asked for: the copy fails naming it, and
// leaves no temporary.
TEST_F(Sftp, AFileThatTakesTheNameAfterTheListingIsKept) {
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
  write_file(t / "src/a.txt", "mine a");
  write_file(t / "src/b.txt", "mine b");
  for (const bool posix : {true, false}) {
    SCOPED_TRACE(posix ? "posix-rename" : "plain renames");
    stdfs::remove_all(there("d"));
    put("d/keep.txt", "kept");
    recording->offer_posix_rename = posix;
    std::string other;
    recording->before_rename = [&](std::string_view to) {
      if (!other.empty()) return;
      other = to.ends_with("/a.txt") ? "b.txt" : "a.txt";
      put("d/src/" + other, "theirs");
    };
    const auto id = start("copy", {t / "src"}, "ovk://rec/d");
    const Json done = wait_done(id);
    recording->before_rename = nullptr;
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(done, done_failed(id, folder + "/d/src/" + other + ": File already exists"));
    EXPECT_EQ(read_file(there("d/src/" + other)), "theirs");
    const std::string first = other == "a.txt" ? "b.txt" : "a.txt";
    EXPECT_EQ(read_file(there("d/src/" + first)), "mine " + first.substr(0, 1));
    EXPECT_EQ(hidden_in(there("d/src")), std::vector<std::string>{});
  }
}

// A cancel while the files of a folder go out: the file being written never takes its
// name, and no temporary stays.
TEST_F(Sftp, CancelInAFolderOfSmallFilesLeavesNoTemporary) {
  for (int i = 0; i < 20; ++i) write_file(t / ("src/f" + std::to_string(i)), "small " + std::to_string(i));
  put("d/keep.txt", "kept");
  int progress = 0;
  app.on_emit = [&](const xfer_test::Event& e) {
    if (e.name == "transfer-progress" && ++progress == 1) cancel_all();
  };
  const auto id = start("copy", {t / "src"}, "ovk://box/d");
  EXPECT_EQ(wait_done(id), (Json{{"id", id}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"skipped", 0}}));
  app.on_emit = nullptr;
  EXPECT_EQ(xfer_test::local_tree(there("d")), (std::map<std::string, std::string>{{"keep.txt", "kept"}}));
}

// The link drops after the old file moved aside and before the new one took its name:
// nothing is removed, and the failure names where both files are.
TEST_F(Sftp, OverwriteCutBetweenTheRenamesKeepsBothFilesAndNamesThem) {
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  recording->offer_posix_rename = false;
  bool cut = false;
  recording->after_rename = [&] {
    if (cut) return;
    cut = true;
    for (const pid_t p : storage_test::descendants(server_->pid())) ::kill(p, SIGKILL);
  };
  reg->store("rec", conn::sftp_backend(folder, recording));
  put("d/report.txt", "old");
  write_file(t / "report.txt", "new bytes");
  const auto id = start("copy", {t / "report.txt"}, "ovk://rec/d");
  const Json done = wait_done(id);
  ASSERT_TRUE(cut);
  ASSERT_GE(recording->steps.size(), 2u) << testing::PrintToString(recording->steps);
  const std::string dest = folder + "/d/report.txt";
  const std::string aside = recording->steps[0].substr(("rename " + dest + " ").size());
  const std::string second = recording->steps[1];
  const std::string temp = second.substr(7, second.size() - 7 - dest.size() - 1);
  ASSERT_TRUE(temp.starts_with(folder + "/d/.report.txt.ovk-part-")) << second;
  EXPECT_EQ(done.at("ok"), false) << done;
  const std::string error = done.at("error");
  // The link is gone, so the message names the server, then where each file now lies.
  EXPECT_TRUE(error.starts_with("127.0.0.1:" + std::to_string(server_->port()) + ": ")) << error;
  EXPECT_TRUE(error.ends_with("; the old file is kept as " + aside + " and the new one as " + temp)) << error;
  EXPECT_FALSE(stdfs::exists(there("d/report.txt")));
  EXPECT_EQ(read_file(server_->login_dir() + "/" + aside), "old");
  EXPECT_EQ(read_file(server_->login_dir() + "/" + temp), "new bytes");
}

// A session on a server of a test's own: the key (its public line, and its file) may log
// in, and the server's host keys are known.
auto connect_to(sshd_test::Sshd& server, const std::string& public_key, const std::string& key_file,
                sshd_test::TestHome& home) {
  server.authorize(public_key);
  home.write_known_hosts(sshd_test::keyscan(server.port()));
  return sftp::connect(sshd_test::loopback_target(server, key_file));
}

// A server whose disk fills part-way through an overwrite (every file it writes stops
// growing at 1 MiB, as on a full disk): the copy fails, the old file keeps its name and
// its bytes, and no temporary is left beside it.
class SftpFullDisk : public xfer_test::RemoteTransfers {};

TEST_F(SftpFullDisk, AnOverwriteThatFillsTheDiskKeepsTheOldFile) {
  testing_support::TempDir keys;
  const std::string key = sshd_test::make_key(keys / "id_ed25519", "ed25519");
  sshd_test::TestHome home;
  sshd_test::SshdOptions options;
  options.file_size_limit = 1 << 20;
  sshd_test::Sshd server(options);
  auto session = connect_to(server, key, keys / "id_ed25519", home);
  ASSERT_TRUE(session) << session.error();
  write_file(server.login_dir() + "/d/big.bin", "old file");
  sshd_test::give_to_test_account(server.login_dir() + "/d");
  reg->store("box", conn::sftp_backend("", *session));
  write_file(t / "big.bin", xfer_test::pattern(4 << 20));
  const auto id = start("copy", {t / "big.bin"}, "ovk://box/d");
  const Json done = wait_done(id);
  EXPECT_EQ(done.at("ok"), false) << done;
  EXPECT_EQ(done.at("cancelled"), false) << done;
  EXPECT_TRUE(done.at("error").is_string() && done.at("error").get<std::string>().starts_with("d/big.bin: "))
      << done;
  EXPECT_EQ(read_file(server.login_dir() + "/d/big.bin"), "old file");
  EXPECT_EQ(hidden_in(server.login_dir() + "/d"), std::vector<std::string>{});
  EXPECT_TRUE(read_file(t / "big.bin") == xfer_test::pattern(4 << 20)) << "the source changed";
}

// Servers that refuse renames (their SFTP server started with "-P"). Refusing
// "rename,posix-rename@openssh.com" refuses the plain rename only (OpenSSH names the
// extension's request "posix-rename"): the replacing rename still works, and a session
// without it fails. Refusing both hides the extension too, and the overwrite fails with
// the server's refusal. Either way the
// old file is never lost and no temporary stays beside it.
class SftpRefusingRenames : public xfer_test::RemoteTransfers {};

TEST_F(SftpRefusingRenames, AnOverwriteKeepsTheOldFileOrReplacesIt) {
  testing_support::TempDir keys;
  const std::string key = sshd_test::make_key(keys / "id_ed25519", "ed25519");
  sshd_test::TestHome home;
  struct Row {
    std::string refused;
    bool offer_posix;    // the session passes the server's offer on
    bool server_offers;  // the server lists the extension
    std::string error;   // "" for success
  };
  const Row rows[] = {{"rename,posix-rename@openssh.com", true, true, ""},
                      {"rename,posix-rename@openssh.com", false, true, "d/report.txt: Permission denied"},
                      {"rename,posix-rename", true, false, "d/report.txt: Permission denied"}};
  write_file(t / "report.txt", "new bytes");
  for (const Row& r : rows) {
    SCOPED_TRACE("-P " + r.refused + (r.offer_posix ? ", replacing rename offered" : ", plain renames only"));
    sshd_test::SshdOptions options;
    options.sftp_arguments = {"-P", r.refused};
    sshd_test::Sshd server(options);
    auto session = connect_to(server, key, keys / "id_ed25519", home);
    ASSERT_TRUE(session) << session.error();
    ASSERT_EQ((*session)->posix_rename_offered(), r.server_offers);
    write_file(server.login_dir() + "/d/report.txt", "old");
    sshd_test::give_to_test_account(server.login_dir() + "/d");
    auto recording = std::make_shared<RecordingSession>(*session);
    recording->offer_posix_rename = r.offer_posix;
    reg->store("box", conn::sftp_backend("", recording));
    const auto id = start("copy", {t / "report.txt"}, "ovk://box/d");
    EXPECT_EQ(wait_done(id), r.error.empty() ? done_ok(id) : done_failed(id, r.error));
    EXPECT_EQ(read_file(server.login_dir() + "/d/report.txt"), r.error.empty() ? "new bytes" : "old");
    EXPECT_EQ(hidden_in(server.login_dir() + "/d"), std::vector<std::string>{});
  }
}

TEST_F(Sftp, FolderCommands) {
  put("x/a/1.txt", "1");
  put("x/b.txt", "b");
  stdfs::create_directories(there("x/c"));
  sshd_test::give_to_test_account(there("x"));
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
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
  auto session = sftp::session_of(*reg->cached("box")->place);
  reg->store("login", conn::sftp_backend("", session));
  const auto id = start("copy", {"ovk://login/"}, t / "out");
  EXPECT_EQ(wait_done(id), done_failed(id, "Cannot transfer a connection root"));
  EXPECT_EQ(plan({"ovk://login/"}, t / "out"), Json("Cannot transfer a connection root"));
}

}  // namespace

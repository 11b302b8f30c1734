// Remote transfers and the remote folder commands over SFTP, against a real sshd on
// loopback whose sessions start in a login folder of their own.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>

#include "base/utf8.hpp"
#include "remote_fixture.hpp"
#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/listing_bounds.hpp"
#include "support/exchange.hpp"
#include "support/poll.hpp"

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

// Permission bits as they are written in octal ("0750").
std::string octal(unsigned m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", m);
  return std::string(buf);
}

// The permission bits at a local path (0xFFFF when it cannot be read).
unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777U : 0xFFFFU;
}

// Both ways, a copy gets the source's rwx bits (never setuid) less the umask, for a new
// file and for one that replaces a file of other bits.
TEST_F(Sftp, ModesTable) {
  struct Row {
    unsigned source;
    mode_t umask;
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
  // Listings give files their access bits alone, as some servers send them.
  bool hide_file_types = false;
  std::function<void()> after_rename;
  // Runs before each rename of either kind, with its target.
  std::function<void(std::string_view)> before_rename;

  Result<std::string> realpath(std::string_view p) override { return real_->realpath(p); }
  // Runs before each stat or lstat, with its path.
  std::function<void(std::string_view)> before_stat;

  Result<std::optional<sftp::Attrs>> stat(std::string_view p) override {
    if (before_stat) before_stat(p);
    return real_->stat(p);
  }
  Result<std::optional<sftp::Attrs>> lstat(std::string_view p) override {
    if (before_stat) before_stat(p);
    return real_->lstat(p);
  }
  base::Status each_entry(std::string_view p, remote::ListingTally& tally,
                          const std::function<base::Status(sftp::Attrs&&)>& take) override {
    if (!hide_file_types) return real_->each_entry(p, tally, take);
    return real_->each_entry(p, tally, [&](sftp::Attrs&& a) {
      if (a.permissions && !a.is_dir()) *a.permissions &= 07777U;
      return take(std::move(a));
    });
  }
  Result<std::unique_ptr<sftp::Reader>> open_read(std::string_view p) override { return real_->open_read(p); }
  Result<std::unique_ptr<sftp::Writer>> open_write(std::string_view p, std::uint32_t mode) override {
    return real_->open_write(p, mode);
  }
  base::Status mkdir(std::string_view p, std::uint32_t mode) override { return real_->mkdir(p, mode); }
  Result<std::string> readlink(std::string_view p) override { return real_->readlink(p); }
  base::Status symlink(std::string_view text, std::string_view link) override { return real_->symlink(text, link); }
  base::Status chmod(std::string_view p, std::uint32_t mode) override { return real_->chmod(p, mode); }
  base::Status rmdir(std::string_view p) override {
    deletes.push_back("rmdir " + std::string(p));
    steps.push_back(deletes.back());
    return real_->rmdir(p);
  }
  // Runs after each remove was answered, with its path.
  std::function<void(std::string_view)> after_remove;
  base::Status remove(std::string_view p) override {
    deletes.push_back("remove " + std::string(p));
    steps.push_back(deletes.back());
    auto r = real_->remove(p);
    if (after_remove) after_remove(p);
    return r;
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

// Gives a file on the server's disk a modification time `days` ago.
void age(const std::string& path, int days) {
  const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 60 * 60;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Temporaries that killed uploads left beside a name: writing that name removes those
// of the program's own form that rest since more than a day, and nothing else.
TEST_F(Sftp, WritingANameRemovesItsStaleTemporaries) {
  struct Row {
    std::string name;
    int days_old;
    bool removed;
  };
  const Row rows[] = {{".report.txt.ovk-part-0123456789ab", 2, true},
                      {".report.txt.ovk-part-ba9876543210", 0, false},  // an upload may still run
                      {".other.txt.ovk-part-0123456789ab", 2, false},   // another name's
                      {".report.txt.ovk-part-01234567", 2, false},      // not the program's form
                      {".report.txt.ovk-part-0123456789xy", 2, false},
                      {"report.txt.ovk-part-0123456789ab", 2, false},
                      {".report.txt.backup", 2, false}};
  for (const Row& r : rows) put("d/" + r.name, "debris");
  put("d/report.txt", "old");
  for (const Row& r : rows) age(there("d/" + r.name), r.days_old);
  // A link and a folder with stale temporaries' names are someone's own: they stay, and
  // so does what the link names.
  const std::string link_name = ".report.txt.ovk-part-0123456789ac", folder_name = ".report.txt.ovk-part-0123456789ad";
  put("target.txt", "the link's target");
  ASSERT_EQ(::symlink("../target.txt", there("d/" + link_name).c_str()), 0);
  stdfs::create_directories(there("d/" + folder_name));
  sshd_test::give_to_test_account(there("d"));
  const std::time_t then = std::time(nullptr) - 2 * 24 * 60 * 60;
  const struct timespec old_times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, there("d/" + link_name).c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
  age(there("d/" + folder_name), 2);
  write_file(t / "report.txt", "new bytes");
  const auto id = start("copy", {t / "report.txt"}, "ovk://box/d", {{folder + "/d/report.txt", "overwrite"}});
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(read_file(there("d/report.txt")), "new bytes");
  for (const Row& r : rows) EXPECT_EQ(!stdfs::exists(there("d/" + r.name)), r.removed) << r.name;
  EXPECT_TRUE(stdfs::is_symlink(there("d/" + link_name)));
  EXPECT_EQ(read_file(there("target.txt")), "the link's target");
  EXPECT_TRUE(stdfs::is_directory(there("d/" + folder_name)));
}

// Puts a file with `bytes` in the place of `path` the way `mv -f` does, with the old
// file's size (the caller gives as many bytes), times, owner and, unless `mode` says
// otherwise, permission bits: only its inode (and the change time that goes with it)
// tells it apart.
void replace_alike(const std::string& path, const std::string& bytes, std::optional<mode_t> mode = std::nullopt) {
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0) << path;
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(old.st_size));
  const std::string next = path + ".next";
  write_file(next, bytes);
  ASSERT_EQ(::chown(next.c_str(), old.st_uid, old.st_gid), 0);
  ASSERT_EQ(::chmod(next.c_str(), mode.value_or(old.st_mode & 07777)), 0);
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
}

// A local file put in the source's place while it goes up, or once its copy took its
// name on the server, with the same size and times: the move fails and keeps it, and
// the server holds only the whole file that was read, or nothing.
TEST_F(Sftp, AMoveKeepsALocalSourceReplacedWithTheSameSizeAndTime) {
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
  const std::string old_bytes = xfer_test::pattern(6 << 20), new_bytes = xfer_test::pattern(6 << 20, 'b');
  struct Row {
    bool after_commit;  // else after the first chunk went up
    std::string error;
    std::string on_server;
  };
  const Row rows[] = {{false, "big.bin: changed while it was copied", "<absent>"},
                      {true, "big.bin: changed while it was moved", xfer_test::digest(old_bytes)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.after_commit ? "after the commit" : "during the upload");
    stdfs::remove_all(there("d"));
    put("d/keep.txt", "kept");
    write_file(t / "big.bin", old_bytes);
    bool replaced = false;
    const auto replace = [&] {
      if (replaced) return;
      replaced = true;
      replace_alike(t / "big.bin", new_bytes);
    };
    app.on_emit = [&](const xfer_test::Event& e) {
      if (e.name == "transfer-progress" && !r.after_commit) replace();
    };
    recording->after_rename = [&] {
      if (r.after_commit) replace();
    };
    const auto id = start("move", {t / "big.bin"}, "ovk://rec/d");
    EXPECT_EQ(wait_done(id), done_failed(id, t / r.error));
    app.on_emit = nullptr;
    recording->after_rename = nullptr;
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(read_file(t / "big.bin") == new_bytes) << "the file that took the name stays";
    EXPECT_EQ(stdfs::exists(there("d/big.bin")) ? xfer_test::digest(read_file(there("d/big.bin"))) : "<absent>",
              r.on_server);
    EXPECT_EQ(hidden_in(there("d")), std::vector<std::string>{});
  }
}

// The same the other way: the server's file replaced by one of the same size and time
// while it comes down, or once its copy took its name here. SFTP reports no inode; the
// owner, group and permission bits are what else it reports, and here the bits differ.
TEST_F(Sftp, AMoveKeepsAServerSourceReplacedWithTheSameSizeAndTime) {
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
  const std::string old_bytes = xfer_test::pattern(6 << 20), new_bytes = xfer_test::pattern(6 << 20, 'b');
  struct Row {
    bool after_commit;  // else after the first chunk came down
    std::string error;
    bool landed;
    bool same_bits;
  };
  // With the same bits as well, nothing the server reports tells the files apart: the
  // last bytes read again before the delete do. The handle opened before the
  // replacement still reads the old file, whose whole copy lands.
  const Row rows[] = {{false, "/src/big.bin: changed while it was copied", false, false},
                      {true, "/src/big.bin: changed while it was moved", true, false},
                      {false, "/src/big.bin: changed while it was moved", true, true},
                      {true, "/src/big.bin: changed while it was moved", true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.after_commit ? "after the commit" : "during the download") +
                 (r.same_bits ? ", the same bits" : ""));
    stdfs::remove_all(t / "out");
    stdfs::create_directories(t / "out");
    put("src/big.bin", old_bytes);
    ASSERT_EQ(::chmod(there("src/big.bin").c_str(), 0644), 0);
    bool replaced = false;
    const auto replace = [&] {
      if (replaced) return;
      replaced = true;
      replace_alike(there("src/big.bin"), new_bytes, r.same_bits ? mode_t{0644} : mode_t{0600});
    };
    app.on_emit = [&](const xfer_test::Event& e) {
      if (e.name == "transfer-progress" && !r.after_commit) replace();
    };
    recording->before_stat = [&](std::string_view) {
      if (r.after_commit && stdfs::exists(t / "out/big.bin")) replace();
    };
    const auto id = start("move", {"ovk://rec/src/big.bin"}, t / "out");
    EXPECT_EQ(wait_done(id), done_failed(id, folder + r.error));
    app.on_emit = nullptr;
    recording->before_stat = nullptr;
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(read_file(there("src/big.bin")) == new_bytes) << "the file that took the name stays";
    EXPECT_EQ(stdfs::exists(t / "out/big.bin"), r.landed);
    if (r.landed) {
      EXPECT_TRUE(read_file(t / "out/big.bin") == old_bytes);
    }
  }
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
  EXPECT_TRUE(done.at("error").is_string() && done.at("error").get<std::string>().starts_with("d/big.bin: ")) << done;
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

// The page names a folder row with a trailing "/": copy, move, listing and delete take
// it for that folder.
TEST_F(Sftp, TheFolderFormNamesTheFolder) {
  put("k/d/f.txt", "f");
  put("k/d/sub/g.txt", "g");
  const std::map<std::string, std::string> tree = {{"f.txt", "f"}, {"sub/g.txt", "g"}};
  const auto listed = call("list_dir", {{"path", "ovk://box/k/d/"}});
  ASSERT_TRUE(listed.ok()) << listed.body;
  EXPECT_EQ(Json::parse(listed.body).at("path"), "ovk://box/k/d/");
  EXPECT_EQ(plan({"ovk://box/k/d/"}, t / "down")["total_files"], 2);
  const auto copied = start("copy", {"ovk://box/k/d/"}, t / "down");
  EXPECT_EQ(wait_done(copied), done_ok(copied));
  EXPECT_EQ(xfer_test::local_tree(t / "down/d"), tree);
  const auto moved = start("move", {"ovk://box/k/d/"}, "ovk://box/m");
  EXPECT_EQ(wait_done(moved), done_ok(moved));
  EXPECT_EQ(xfer_test::local_tree(there("m/d")), tree);
  EXPECT_FALSE(stdfs::exists(there("k/d")));
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://box/m/d/"}}}), "");
  EXPECT_FALSE(stdfs::exists(there("m/d")));
  EXPECT_TRUE(stdfs::is_directory(there("m")));
}

// The connection's root (its start folder) and a folder named through a dot segment are
// refused before anything is deleted, the paths listed before them included.
TEST_F(Sftp, DeletesRefuseTheRootAndDotSegments) {
  put("docs/sub/x.txt", "x");
  put("top.txt", "t");
  for (const std::string path : {"ovk://box/", "ovk://box", "ovk://box//", "ovk://box/.", "ovk://box/docs/..",
                                 "ovk://box/docs/sub/../", "ovk://box/docs/sub/."}) {
    EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://box/top.txt", path}}}),
              path + ": refusing to delete this folder");
    EXPECT_EQ(read_file(there("top.txt")), "t") << path;
    EXPECT_EQ(read_file(there("docs/sub/x.txt")), "x") << path;
  }
}

// The lines of the server's log that record what its SFTP server did with one of the
// named files, in order, from the word that names the request on.
std::vector<std::string> requests_about(const std::string& log, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(name) == std::string::npos) continue;
    for (const char* word :
         {"open \"", "fsync \"", "close \"", "rename old \"", "posix-rename old \"", "remove name \""})
      if (const auto at = line.find(word); at != std::string::npos) {
        out.push_back(line.substr(at, std::string(word).find(' ')));
        break;
      }
  }
  return out;
}

// A move onto the server has it flush each file to its disk on the uploaded handle
// (the server offers "fsync@openssh.com") before the file takes its name, and the local
// source goes only after that: its SFTP server's log of every request shows the flush
// while the source is still there.
class SftpFlush : public xfer_test::RemoteTransfers {};

TEST_F(SftpFlush, AMoveOntoTheServerFlushesEachFileBeforeItsSourceGoes) {
  testing_support::TempDir keys;
  const std::string key = sshd_test::make_key(keys / "id_ed25519", "ed25519");
  sshd_test::TestHome home;
  sshd_test::SshdOptions options;
  options.sftp_log = true;
  sshd_test::Sshd server(options);
  auto session = connect_to(server, key, keys / "id_ed25519", home);
  ASSERT_TRUE(session) << session.error();
  auto recording = std::make_shared<RecordingSession>(*session);
  reg->store("box", conn::sftp_backend("", recording));
  std::filesystem::create_directories(server.login_dir() + "/d");
  sshd_test::give_to_test_account(server.login_dir() + "/d");
  write_file(t / "tree/a.bin", xfer_test::pattern(3 << 20));
  write_file(t / "tree/sub/b.txt", "b");
  std::vector<std::string> checked;
  recording->after_rename = [&] {
    // The file just took its name: its source is still there, and the flush is logged.
    const std::string& step = recording->steps.back();
    const std::string name = step.ends_with("/a.bin") ? "a.bin" : "sub/b.txt";
    EXPECT_TRUE(stdfs::exists(t / ("tree/" + name))) << name;
    const std::string temp = step.substr(7, step.find(' ', 7) - 7);
    std::vector<std::string> seen;
    const bool logged = testing_support::poll_until([&] {
      seen = requests_about(server.sftp_log(), temp.substr(temp.rfind('/') + 1));
      return std::find(seen.begin(), seen.end(), "rename") != seen.end();
    });
    EXPECT_TRUE(logged) << server.sftp_log();
    EXPECT_EQ(seen, (std::vector<std::string>{"open", "fsync", "close", "rename"})) << name;
    checked.push_back(name);
  };
  const auto id = start("move", {t / "tree"}, "ovk://box/d");
  EXPECT_EQ(wait_done(id), done_ok(id));
  recording->after_rename = nullptr;
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked, (std::vector<std::string>{"a.bin", "sub/b.txt"}));
  EXPECT_FALSE(stdfs::exists(t / "tree"));
  EXPECT_EQ(read_file(server.login_dir() + "/d/tree/sub/b.txt"), "b");
}

// A server whose plain rename replaces an existing target: a fresh file's name is
// looked up right before its rename, so a file another client put under the name while
// the upload ran (after the decision that saw the name free) is kept, and the copy
// fails naming it, alone or among a folder's files (whose folder was listed once).
class SftpReplacingRename : public xfer_test::RemoteTransfers {};

TEST_F(SftpReplacingRename, AFileThatTakesAFreeNameDuringTheUploadIsKept) {
  testing_support::TempDir keys;
  const std::string key = sshd_test::make_key(keys / "id_ed25519", "ed25519");
  sshd_test::TestHome home;
  sshd_test::SshdOptions options;
  options.replacing_rename = true;
  sshd_test::Sshd server(options);
  auto session = connect_to(server, key, keys / "id_ed25519", home);
  ASSERT_TRUE(session) << session.error();
  const std::string d = server.login_dir() + "/d";
  // The server is what the test needs: its plain rename replaces.
  write_file(d + "/x", "x");
  write_file(d + "/y", "y");
  sshd_test::give_to_test_account(d);
  ASSERT_TRUE((*session)->rename("d/x", "d/y"));
  ASSERT_EQ(read_file(d + "/y"), "x");
  reg->store("box", conn::sftp_backend("", *session));
  write_file(t / "src/big.bin", xfer_test::pattern(6 << 20));
  struct Row {
    std::string source;
    std::string landing;  // below d
  };
  const Row rows[] = {{t / "src/big.bin", "big.bin"}, {t / "src", "src/big.bin"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.landing);
    stdfs::remove_all(d);
    write_file(d + "/keep.txt", "kept");
    if (r.landing.starts_with("src/")) stdfs::create_directories(d + "/src");
    sshd_test::give_to_test_account(d);
    bool taken = false;
    app.on_emit = [&](const xfer_test::Event& e) {
      if (e.name != "transfer-progress" || taken) return;
      taken = true;
      write_file(d + "/" + r.landing, "theirs");
      sshd_test::give_to_test_account(d);
    };
    const auto id = start("copy", {r.source}, "ovk://box/d");
    EXPECT_EQ(wait_done(id), done_failed(id, "d/" + r.landing + ": File already exists"));
    app.on_emit = nullptr;
    EXPECT_TRUE(taken);
    EXPECT_EQ(read_file(d + "/" + r.landing), "theirs");
    const std::string folder_of = d + (r.landing.starts_with("src/") ? "/src" : "");
    EXPECT_EQ(hidden_in(folder_of), std::vector<std::string>{});
  }
}

// An overwrite on a server without the replacing rename moves the old file aside; when
// the server then refuses to remove that aside copy (its SFTP server refuses removes),
// the copy is not reported as a success: the message says the new file is in place and
// names where the old one is left.
class SftpRefusingRemoves : public xfer_test::RemoteTransfers {};

TEST_F(SftpRefusingRemoves, AnOverwriteThatCannotRemoveTheOldCopyNamesIt) {
  testing_support::TempDir keys;
  const std::string key = sshd_test::make_key(keys / "id_ed25519", "ed25519");
  sshd_test::TestHome home;
  sshd_test::SshdOptions options;
  options.sftp_arguments = {"-P", "remove"};
  sshd_test::Sshd server(options);
  auto session = connect_to(server, key, keys / "id_ed25519", home);
  ASSERT_TRUE(session) << session.error();
  auto recording = std::make_shared<RecordingSession>(*session);
  recording->offer_posix_rename = false;
  reg->store("box", conn::sftp_backend("", recording));
  write_file(server.login_dir() + "/d/report.txt", "old");
  sshd_test::give_to_test_account(server.login_dir() + "/d");
  write_file(t / "report.txt", "new bytes");
  const auto id = start("copy", {t / "report.txt"}, "ovk://box/d");
  const Json done = wait_done(id);
  const std::vector<std::string> left = hidden_in(server.login_dir() + "/d");
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
  EXPECT_TRUE(left[0].starts_with(".report.txt.ovk-part-")) << left[0];
  EXPECT_EQ(read_file(server.login_dir() + "/d/" + left[0]), "old");
  EXPECT_EQ(read_file(server.login_dir() + "/d/report.txt"), "new bytes");
  EXPECT_EQ(done,
            done_failed(
                id, "d/report.txt: Permission denied; the new file is in place, the old one is left as d/" + left[0]));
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
  // One folder at a time: its own files first, then each folder in it (in descending
  // name order) with everything in it, then the folder itself.
  const std::string x = folder + "/x";
  EXPECT_EQ(recording->deletes,
            (std::vector<std::string>{"remove " + x + "/b.txt", "rmdir " + x + "/c", "remove " + x + "/a/1.txt",
                                      "rmdir " + x + "/a", "rmdir " + x}));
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

// The text of the link at `path`, or what stands there instead.
std::string link_text(const std::string& path) {
  std::error_code ec;
  if (stdfs::is_symlink(stdfs::symlink_status(path, ec))) return stdfs::read_symlink(path).string();
  return stdfs::exists(stdfs::symlink_status(path, ec)) ? "<not a link>" : "<absent>";
}

// A transfer-done payload without its left_out, and that list sorted (a folder's listing
// order decides the order met).
std::pair<Json, std::vector<std::string>> without_left_out(Json done) {
  std::vector<std::string> out;
  if (done.is_object() && done.contains("left_out")) {
    for (const auto& v : done.at("left_out")) out.push_back(v.get<std::string>());
    done.erase("left_out");
  }
  std::sort(out.begin(), out.end());
  return {done, out};
}

// A link to a folder on the server is deleted, moved and copied as the link itself: the
// folder it names keeps every file, wherever the link goes, and a place that cannot keep
// a link leaves it out by name.
TEST_F(Sftp, ALinkToAFolderIsTheLinkItself) {
  struct Row {
    std::string label, op, source, dest;
    std::string made_link;         // where the link shows up afterwards ("" none)
    bool source_stays;             // the server's link is still there
    std::vector<std::string> out;  // left out, relative to the test folder
  };
  const std::string down = t / "down";
  const Row rows[] = {
      {"delete", "delete", "work/shortcut", "", "", false, {}},
      {"move down", "move", "work/shortcut", down, down + "/shortcut", false, {}},
      {"copy across", "copy", "work/shortcut", "ovk://box/out", "<server>out/shortcut", true, {}},
      {"move its folder down", "move", "work", down, down + "/work/shortcut", false, {}},
      {"move its folder to storage",
       "move",
       "work",
       "ovk://f/d",
       "",
       true,
       {"work/shortcut: a link to a folder, which the destination cannot keep"}},
  };
  auto fake = attach_fake("f");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    stdfs::remove_all(there("work"));
    stdfs::remove_all(there("out"));
    stdfs::remove_all(down);
    put("keep/a.txt", "a");
    put("keep/sub/b.txt", "b");
    put("work/f.txt", "f");
    stdfs::create_directory_symlink("../keep", there("work/shortcut"));
    const auto kept = xfer_test::local_tree(there("keep"));
    ASSERT_EQ(kept.size(), 2u);
    if (r.op == "delete") {
      EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://box/" + r.source}}}), "");
    } else {
      const auto id = start(r.op, {"ovk://box/" + r.source}, r.dest);
      std::vector<std::string> out;
      for (const std::string& o : r.out) out.push_back(folder + "/" + o);
      EXPECT_EQ(without_left_out(wait_done(id)), std::pair(done_ok(id, out.size()), out));
    }
    EXPECT_EQ(xfer_test::local_tree(there("keep")), kept) << "nothing below the link's target is touched";
    EXPECT_EQ(link_text(there("work/shortcut")), r.source_stays ? "../keep" : "<absent>");
    if (!r.made_link.empty()) {
      const std::string at =
          r.made_link.starts_with("<server>") ? there(r.made_link.substr(std::string("<server>").size())) : r.made_link;
      EXPECT_EQ(link_text(at), "../keep") << at;
    }
    if (r.source == "work" && r.dest == down) {
      EXPECT_EQ(read_file(down + "/work/f.txt"), "f");
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(there("work")))) << "the emptied folder goes";
    }
    if (r.dest == "ovk://f/d") {
      EXPECT_EQ(fake->snapshot(), (std::map<std::string, std::string>{{"d/work/f.txt", "f"}}));
      EXPECT_FALSE(stdfs::exists(there("work/f.txt")));
    }
  }
}

// A carried link meets a taken name as a file does: skip keeps what is there, keep_both
// takes a numbered name, overwrite replaces a file in one step; a folder in the way is
// never replaced. The same on the server and on the local disk.
TEST_F(Sftp, ACarriedLinkFollowsTheDecisions) {
  put("keep/a.txt", "a");
  stdfs::create_directories(there("work"));
  stdfs::create_directory_symlink("../keep", there("work/shortcut"));
  struct Row {
    std::string decision;
    bool folder_there;
    std::string at_name, numbered;  // what the name and "shortcut (2)" then hold
    std::string error;              // "" for success
  };
  const Row rows[] = {{"skip", false, "old", "<absent>", ""},
                      {"keep_both", false, "old", "../keep", ""},
                      {"overwrite", false, "../keep", "<absent>", ""},
                      {"overwrite", true, "<folder>", "<absent>", ": a folder is in the way"}};
  const auto held = [](const std::string& path) {
    const std::string link = link_text(path);
    if (link != "<not a link>") return link;
    return stdfs::is_directory(path) ? std::string("<folder>") : read_file(path);
  };
  for (const bool local : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE((local ? "down, " : "on the server, ") + r.decision + (r.folder_there ? ", a folder there" : ""));
      const std::string dir = local ? t / "down" : there("out");
      stdfs::remove_all(dir);
      if (r.folder_there) {
        stdfs::create_directories(dir + "/shortcut/inner");
      } else {
        write_file(dir + "/shortcut", "old");
      }
      if (!local) sshd_test::give_to_test_account(dir);
      const std::string dest = local ? dir : "ovk://box/out";
      const std::string key = local ? dir + "/shortcut" : folder + "/out/shortcut";
      const auto id = start("copy", {"ovk://box/work/shortcut"}, dest, {{key, r.decision}});
      const Json done = wait_done(id);
      if (r.error.empty()) {
        EXPECT_EQ(done, done_ok(id, r.decision == "skip" ? 1 : 0));
      } else {
        EXPECT_EQ(done, done_failed(id, key + r.error));
      }
      EXPECT_EQ(held(dir + "/shortcut"), r.at_name);
      EXPECT_EQ(link_text(dir + "/shortcut (2)"), r.numbered);
      EXPECT_EQ(hidden_in(dir), std::vector<std::string>{}) << "no temporary link stays";
    }
  }
  EXPECT_EQ(link_text(there("work/shortcut")), "../keep");
  EXPECT_EQ(read_file(there("keep/a.txt")), "a");
}

// A local link to a folder moved onto the server, alone or inside a folder, arrives as
// the same link and leaves the folder it names whole.
TEST_F(Sftp, ALocalLinkToAFolderMovedUpStaysALink) {
  write_file(t / "keep/a.txt", "a");
  write_file(t / "keep/sub/b.txt", "b");
  write_file(t / "src/tree/f.txt", "f");
  stdfs::create_directory_symlink("../keep", t / "src/shortcut");
  stdfs::create_directory_symlink("../../keep", t / "src/tree/inner");
  stdfs::create_symlink("f.txt", t / "src/tree/file-link");
  const auto kept = xfer_test::local_tree(t / "keep");
  // Each link is one item; a link to a file counts the bytes of the file it names.
  const Json p = plan({t / "src/shortcut", t / "src/tree"}, "ovk://box/up");
  EXPECT_EQ(p["total_files"], 4) << p;
  EXPECT_EQ(p["total_bytes"], 2) << p;
  const auto id = start("move", {t / "src/shortcut", t / "src/tree"}, "ovk://box/up");
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(xfer_test::local_tree(t / "keep"), kept);
  EXPECT_EQ(link_text(there("up/shortcut")), "../keep");
  EXPECT_EQ(link_text(there("up/tree/inner")), "../../keep");
  EXPECT_EQ(read_file(there("up/tree/f.txt")), "f");
  EXPECT_EQ(link_text(there("up/tree/file-link")), "<not a link>");
  EXPECT_EQ(read_file(there("up/tree/file-link")), "f") << "a link to a file arrives as the file";
  EXPECT_EQ(link_text(t / "src/shortcut"), "<absent>");
  EXPECT_FALSE(stdfs::exists(t / "src/tree"));
}

// Pipes and sockets inside a folder are named in the outcome and never opened; the rest
// is copied, and a move leaves them, and the folders holding them, where they are. The
// same for a pipe on the server copied down.
TEST_F(Sftp, SpecialFilesAreLeftOutAndStay) {
  const auto make_socket = [](const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    ::close(fd);
  };
  for (const std::string op : {"copy", "move"}) {
    SCOPED_TRACE(op);
    stdfs::remove_all(t / "f");
    stdfs::remove_all(there("up"));
    for (int i = 0; i < 3; ++i) write_file(t / ("f/file" + std::to_string(i) + ".txt"), std::to_string(i));
    stdfs::create_directories(t / "f/only");
    ASSERT_EQ(::mkfifo((t / "f/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "f/only/pipe").c_str(), 0600), 0);
    make_socket(t / "f/sock");
    const auto id = start(op, {t / "f"}, "ovk://box/up");
    const std::vector<std::string> out = {t / "f/only/pipe: not a regular file", t / "f/pipe: not a regular file",
                                          t / "f/sock: not a regular file"};
    EXPECT_EQ(without_left_out(wait_done(id)), std::pair(done_ok(id, 3), out));
    EXPECT_EQ(xfer_test::local_tree(there("up/f")),
              (std::map<std::string, std::string>{{"file0.txt", "0"}, {"file1.txt", "1"}, {"file2.txt", "2"}}));
    EXPECT_FALSE(stdfs::exists(there("up/f/only"))) << "a folder of nothing copied is not made";
    EXPECT_EQ(stdfs::exists(t / "f/file0.txt"), op == "copy");
    EXPECT_EQ(stdfs::status(t / "f/pipe").type(), stdfs::file_type::fifo);
    EXPECT_EQ(stdfs::status(t / "f/only/pipe").type(), stdfs::file_type::fifo);
    EXPECT_EQ(stdfs::status(t / "f/sock").type(), stdfs::file_type::socket);
  }
  put("d/x.txt", "x");
  ASSERT_EQ(::mkfifo(there("d/pipe").c_str(), 0600), 0);
  const auto id = start("move", {"ovk://box/d"}, t / "down");
  EXPECT_EQ(without_left_out(wait_done(id)),
            std::pair(done_ok(id, 1), std::vector<std::string>{folder + "/d/pipe: not a regular file"}));
  EXPECT_EQ(read_file(t / "down/d/x.txt"), "x");
  EXPECT_EQ(stdfs::status(there("d/pipe")).type(), stdfs::file_type::fifo);
  EXPECT_FALSE(stdfs::exists(there("d/x.txt")));
  // An entry whose bits tell no file type is a file.
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  recording->hide_file_types = true;
  reg->store("rec", conn::sftp_backend(folder, recording));
  put("plain/a.txt", "a");
  const auto plain = start("copy", {"ovk://rec/plain"}, t / "down");
  EXPECT_EQ(wait_done(plain), done_ok(plain));
  EXPECT_EQ(read_file(t / "down/plain/a.txt"), "a");
}

// A link on the server where an upload or a new folder would go is refused with the
// local engine's words, and nothing reaches the folder it names.
TEST_F(Sftp, UploadsNeverWriteThroughAServerLink) {
  write_file(t / "d/x.txt", "top");
  write_file(t / "d/sub/x.txt", "inner");
  put("elsewhere/.keep", "");
  put("up/d/y.txt", "old");
  stdfs::create_directory_symlink("../../elsewhere", there("up/d/sub"));
  stdfs::create_directories(there("up2"));
  stdfs::create_directory_symlink("../elsewhere", there("up2/d"));
  sshd_test::give_to_test_account(there("up2"));
  const auto below = start("copy", {t / "d"}, "ovk://box/up");
  EXPECT_EQ(wait_done(below), done_failed(below, folder + "/up/d/sub: refusing to write through a link"));
  const auto target = start("copy", {t / "d"}, "ovk://box/up2");
  EXPECT_EQ(wait_done(target), done_failed(target, folder + "/up2/d: refusing to write through a link"));
  EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://box/up2"}, {"name", "d"}}),
            folder + "/up2/d: refusing to write through a link");
  EXPECT_EQ(xfer_test::local_tree(there("elsewhere")), (std::map<std::string, std::string>{{".keep", ""}}));
}

// A folder keeps its permission bits less the umask (never setgid), up to the server and
// down from it.
TEST_F(Sftp, FoldersKeepTheirBits) {
  struct Row {
    unsigned source;
    mode_t umask;
  };
  int n = 0;
  // A folder its owner may not write in is writable only until its contents are in.
  for (const Row row : {Row{0700, 022}, Row{0750, 022}, Row{02750, 022}, Row{0770, 077}, Row{0500, 022}}) {
    const unsigned want = row.source & 0777U & ~static_cast<unsigned>(row.umask);
    SCOPED_TRACE("source " + octal(row.source) + ", umask " + octal(row.umask));
    const std::string rel = "m" + std::to_string(n++);
    write_file(t / rel + "/inner/f.txt", "local");
    put(rel + "/inner/f.txt", "remote");
    for (const std::string& dir : {t / rel, t / rel + "/inner", there(rel), there(rel + "/inner")})
      ASSERT_EQ(::chmod(dir.c_str(), row.source), 0) << dir;
    const mode_t old_mask = ::umask(row.umask);
    const auto up = start("copy", {t / rel}, "ovk://box/up");
    const Json up_done = wait_done(up);
    const auto down = start("copy", {"ovk://box/" + rel}, t / "down");
    const Json down_done = wait_done(down);
    ::umask(old_mask);
    EXPECT_EQ(up_done, done_ok(up));
    EXPECT_EQ(down_done, done_ok(down));
    for (const std::string& dir : {there("up/" + rel), there("up/" + rel + "/inner")})
      EXPECT_EQ(octal(mode_of(dir)), octal(want)) << dir;
    for (const std::string& dir : {t / ("down/" + rel), t / ("down/" + rel + "/inner")})
      EXPECT_EQ(octal(mode_of(dir)), octal(want)) << dir;
  }
}

// Another process exchanges a folder being deleted for a link to a folder that was never
// chosen, right after the delete removed a file in it: the next request is preceded by
// a look at the folders it works in, so the delete stops there, names the folder, and
// nothing the link reaches is removed.
TEST_F(Sftp, ADeleteStopsAtAFolderExchangedForALink) {
  put("d/a.txt", "a");
  for (int i = 0; i < 30; ++i) {
    put("d/sub/f" + std::to_string(i), "chosen");
    put("keep/f" + std::to_string(i), "never chosen");
  }
  ASSERT_EQ(::symlink(there("keep").c_str(), there("swap").c_str()), 0);
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
  bool swapped = false;
  recording->after_remove = [&](std::string_view p) {
    if (swapped || p.find("/d/sub/") == std::string_view::npos) return;
    swapped = true;
    testing_support::exchange(there("d/sub"), there("swap"));
  };
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://rec/d"}}}),
            folder + "/d/sub: moved while it was worked on");
  EXPECT_TRUE(swapped);
  std::map<std::string, std::string> kept;
  for (int i = 0; i < 30; ++i) kept["f" + std::to_string(i)] = "never chosen";
  EXPECT_EQ(xfer_test::local_tree(there("keep")), kept);
  // The folder that was chosen, now under the other name, lost only the one file.
  EXPECT_EQ(xfer_test::local_tree(there("swap")).size(), 29u);
}

// A server folder an upload entered is exchanged for a link to another folder right
// after a file took its name in it: the read-back of that file's size then looks
// through the link, finds nothing, and keeps its source; had it not, the next file's
// rename would be preceded by a look at the entered folders. Either way the move stops
// and names what it met, nothing lands where the link points, and every local source
// stays.
TEST_F(Sftp, AnUploadStopsAtAFolderExchangedForALink) {
  write_file(t / "src/a.txt", "a");
  for (int i = 0; i < 8; ++i) write_file(t / ("src/sub/f" + std::to_string(i)), "file " + std::to_string(i));
  stdfs::create_directories(there("keep"));
  stdfs::create_directories(there("up"));
  sshd_test::give_to_test_account(there("keep"));
  sshd_test::give_to_test_account(there("up"));
  ASSERT_EQ(::symlink(there("keep").c_str(), there("swap").c_str()), 0);
  auto recording = std::make_shared<RecordingSession>(sftp::session_of(*reg->cached("box")->place));
  reg->store("rec", conn::sftp_backend(folder, recording));
  std::string target;
  bool swapped = false;
  recording->before_rename = [&](std::string_view to) { target = to; };
  recording->after_rename = [&] {
    if (swapped || target.find("/up/src/sub/") == std::string::npos) return;
    swapped = true;
    testing_support::exchange(there("up/src/sub"), there("swap"));
  };
  const auto id = start("move", {t / "src"}, "ovk://rec/up");
  const auto done = wait_done(id);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(done,
            done_failed(id, folder + "/up/src/sub/" + target.substr(target.rfind('/') + 1) + ": the server kept 0 of " +
                                std::to_string(std::string("file 0").size()) + " bytes"));
  EXPECT_EQ(xfer_test::local_tree(there("keep")), (std::map<std::string, std::string>{}));
  // One file went up, into the folder the move entered; unproven, its source stays too.
  EXPECT_EQ(xfer_test::local_tree(there("swap")).size(), 1u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read_file(t / ("src/sub/f" + std::to_string(i))), "file " + std::to_string(i));
}

}  // namespace

// Remote plans, transfers and the remote folder commands through the real router against
// real storage servers on loopback (s3rver, Apache mod_dav, vsftpd with explicit TLS),
// with the events the page would receive.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "../storage/hostile.hpp"
#include "base/temp_sibling.hpp"
#include "base/utf8.hpp"
#include "remote_fixture.hpp"
#include "remote_servers.hpp"
#include "storage/settings.hpp"
#include "support/poll.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;
using xfer_test::object_text;
using xfer_test::put_object;

namespace {

namespace stdfs = std::filesystem;

class Remote : public xfer_test::RemoteTransfers {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    s3_ = new xfer_test::S3Server(*dir_ / "s3/data");
    dav_ = new xfer_test::DavServer();
    ftp_ = new xfer_test::FtpTlsServer(*dir_ / "ftp");
  }
  static void TearDownTestSuite() {
    delete s3_;
    delete dav_;
    delete ftp_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(s3_->up()) << read_file(*dir_ / "s3/s3rver.log");
    ASSERT_TRUE(dav_->up()) << read_file(dav_->error_log());
    ASSERT_TRUE(ftp_->up()) << ftp_->log();
    // Each test works below a folder of its own on the shared servers.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->name());
    std::replace(unique.begin(), unique.end(), '/', '-');
    s3 = s3_->client(unique);
    dav = dav_->client("");
    const auto made = dav->make_folder(unique + "/");
    ASSERT_TRUE(made) << made.error();
    dav = dav_->client(unique);
    const auto ftp_made = ftp_->client("")->make_folder(unique + "/");
    ASSERT_TRUE(ftp_made) << ftp_made.error();
    ftp = ftp_->client(unique);
    ftp_files = ftp_->files() + "/" + unique;
    attach("s3", s3);
    attach("dav", dav);
    attach("ftp", ftp);
  }

  // A connection's client by its id.
  [[nodiscard]] storage::Shared client(const std::string& id) const {
    return id == "dav" ? dav : id == "ftp" ? ftp : s3;
  }
  // A client of its own on the same server and folder, as another program would have.
  [[nodiscard]] storage::Shared another_client(const std::string& id) const {
    const std::string unique = stdfs::path(ftp_files).filename();
    return id == "dav" ? dav_->client(unique) : id == "ftp" ? ftp_->client(unique) : s3_->client(unique);
  }
  // Every file below `folder` of a connection, hidden ones included: the FTP server's
  // listings leave out dot files, so its disk is read instead.
  [[nodiscard]] std::vector<std::string> files_below(const std::string& id, const std::string& folder) const {
    std::vector<std::string> out;
    if (id == "ftp") {
      if (stdfs::exists(ftp_files + "/" + folder))
        for (const auto& e : stdfs::recursive_directory_iterator(ftp_files + "/" + folder))
          if (!e.is_directory()) out.push_back(stdfs::relative(e.path(), ftp_files + "/" + folder));
    } else if (auto listed = client(id)->list(folder, true); listed) {
      for (const auto& e : *listed)
        if (e.meta.mode != storage::Mode::folder) out.push_back(e.path.substr(folder.size()));
    } else {
      ADD_FAILURE() << listed.error();
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline xfer_test::S3Server* s3_ = nullptr;
  static inline xfer_test::DavServer* dav_ = nullptr;
  static inline xfer_test::FtpTlsServer* ftp_ = nullptr;
  storage::Shared s3, dav, ftp;
  std::string ftp_files;  // this test's folder on the FTP server's disk
};

// ---- plans ----

TEST_F(Remote, PlanWalksAndListsConflictsByTheirPathInsideTheConnection) {
  put_object(*s3, "photos/2024/a.jpg", "aaaa");
  put_object(*s3, "photos/b.txt", "bb");
  put_object(*s3, "photos/2024/sub/c.txt", "c");
  ASSERT_TRUE(s3->make_folder("photos/empty/"));
  put_object(*s3, "dest/photos/b.txt", "old");
  for (const std::string src : {"ovk://s3/photos", "ovk://s3/photos/"}) {
    const Json p = plan({src}, "ovk://s3/dest");
    EXPECT_EQ(p, (Json{{"total_files", 3},
                       {"total_bytes", 7},
                       {"conflicts",
                        {{{"dest", "dest/photos/b.txt"},
                          {"name", "b.txt"},
                          {"is_dir", false},
                          {"src_size", 0},
                          {"src_mtime_ms", 0},
                          {"dest_size", 0},
                          {"dest_mtime_ms", 0}}}},
                       {"remote", true}}))
        << src;
  }
  write_file(t / "local/photos/2024/a.jpg", "x");
  const Json back = plan({"ovk://s3/photos/2024/a.jpg", "ovk://s3/photos/b.txt"}, t / "local/photos/2024");
  ASSERT_TRUE(back.is_object()) << back;
  EXPECT_EQ(back["total_files"], 2);
  EXPECT_EQ(back["total_bytes"], 6);
  ASSERT_EQ(back["conflicts"].size(), 1u);
  EXPECT_EQ(back["conflicts"][0]["dest"], t / "local/photos/2024/a.jpg");
  EXPECT_EQ(plan({}, "ovk://s3/none")["conflicts"], Json::array()) << "no conflicts is an empty array";
}

TEST_F(Remote, RefusalsOfSourcesInPlanAndTask) {
  put_object(*s3, "si/a.txt", "keep me");
  put_object(*s3, "si/dir/f.txt", "f");
  struct Row {
    std::string op;
    std::vector<std::string> sources;
    std::string dest;
    std::string message;
    bool in_plan;
  };
  const std::vector<Row> rows = {
      {"move", {"ovk://s3/si/a.txt"}, "ovk://s3/si", "Source and destination are the same", true},
      {"move", {"ovk://s3/si//a.txt"}, "ovk://s3/si/./", "Source and destination are the same", true},
      {"move",
       {"ovk://s3/si/dir"},
       "ovk://s3/si/dir/sub",
       "si/dir: a folder cannot be copied or moved into itself",
       false},
      {"copy", {"ovk://s3/"}, t / "out", "Cannot transfer a connection root", true},
      {"copy", {"ovk://s3/si/.."}, t / "out", "bad source path: ovk://s3/si/..", true},
      {"copy", {"ovk://s3/si/a.txt"}, "ovk://nope/x", "No connection named nope", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    if (r.in_plan) {
      EXPECT_EQ(plan(r.sources, r.dest), Json(r.message));
    }
    const auto id = start(r.op, r.sources, r.dest);
    EXPECT_EQ(wait_done(id), done_failed(id, r.message));
  }
  EXPECT_EQ(object_text(*s3, "si/a.txt"), "keep me");
  EXPECT_EQ(object_text(*s3, "si/dir/f.txt"), "f");
  EXPECT_EQ(object_text(*s3, "si/dir/sub/dir/f.txt"), "<absent>");
  const auto copy_id = start("copy", {"ovk://s3/si/dir"}, "ovk://s3/si/dir/sub");
  EXPECT_EQ(wait_done(copy_id), done_ok(copy_id)) << "a copy into a subfolder copies what the walk found";
  EXPECT_EQ(object_text(*s3, "si/dir/sub/dir/f.txt"), "f");
}

// ---- decisions ----

class Decisions : public Remote, public testing::WithParamInterface<std::string> {};

TEST_P(Decisions, SkipKeepBothOverwriteAndReplace) {
  const std::string kind = GetParam();
  // Where the existing photo.jpg sits, the destination folder's text, and how to read
  // a file of that folder back.
  std::string dest_dir, key_prefix;
  std::function<void(const std::string&, const std::string&)> put;
  std::function<std::string(const std::string&)> get;
  std::string source;
  if (kind == "local") {
    dest_dir = t / "dest";
    key_prefix = dest_dir + "/";
    put = [&](const std::string& n, const std::string& b) { write_file(dest_dir + "/" + n, b); };
    get = [&](const std::string& n) {
      return stdfs::exists(dest_dir + "/" + n) ? read_file(dest_dir + "/" + n) : "<absent>";
    };
    put_object(*s3, "src/photo.jpg", "new bytes");
    source = "ovk://s3/src/photo.jpg";
  } else {
    const std::string id = kind == "webdav" ? "dav" : kind == "ftp" ? "ftp" : "s3";
    storage::Shared c = client(id);
    // "s3-root": the destination is the connection's root, whose keys are bare names.
    const std::string folder = kind == "s3-root" ? "" : "dest";
    if (kind == "s3-root") {
      c = s3_->client(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-root");
      attach("root", c);
    }
    dest_dir = "ovk://" + (kind == "s3-root" ? std::string("root") : id) + "/" + folder;
    key_prefix = folder.empty() ? "" : folder + "/";
    put = [c, key_prefix](const std::string& n, const std::string& b) { put_object(*c, key_prefix + n, b); };
    get = [c, key_prefix](const std::string& n) { return object_text(*c, key_prefix + n); };
    write_file(t / "src/photo.jpg", "new bytes");
    source = t / "src/photo.jpg";
  }
  struct Row {
    std::string decision;
    std::map<std::string, std::string> after;  // name -> contents
    std::uint64_t skipped;
  };
  const Row rows[] = {
      {"skip", {{"photo.jpg", "old"}, {"photo (2).jpg", "<absent>"}}, 1},
      {"keep_both", {{"photo.jpg", "old"}, {"photo (2).jpg", "new bytes"}}, 0},
      {"overwrite", {{"photo.jpg", "new bytes"}, {"photo (2).jpg", "<absent>"}}, 0},
      {"replace", {{"photo.jpg", "new bytes"}, {"photo (2).jpg", "<absent>"}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(kind + " " + r.decision);
    put("photo.jpg", "old");
    const Json p = plan({source}, dest_dir);
    ASSERT_EQ(p["conflicts"].size(), 1u) << p;
    const std::string key = p["conflicts"][0]["dest"];
    EXPECT_EQ(key, key_prefix + "photo.jpg");
    const auto id = start("copy", {source}, dest_dir, {{key, r.decision}}, 1, 9);
    EXPECT_EQ(wait_done(id), done_ok(id, r.skipped));
    for (const auto& [n, contents] : r.after) EXPECT_EQ(get(n), contents) << n;
    const auto progress = events_of(id, "transfer-progress");
    if (r.skipped) {
      EXPECT_TRUE(progress.empty()) << "a skipped file reports nothing";
    } else {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.front().payload["current"],
                key_prefix + (r.decision == "keep_both" ? "photo (2).jpg" : "photo.jpg"));
      EXPECT_EQ(progress.front().payload["total_bytes"], 9);
    }
    if (r.decision == "keep_both") {
      // Clean the numbered copy away for the next row.
      if (kind == "local") {
        stdfs::remove(dest_dir + "/photo (2).jpg");
      } else {
        const std::string id_name = kind == "webdav"    ? "dav"
                                    : kind == "s3-root" ? "root"
                                    : kind == "ftp"     ? "ftp"
                                                        : "s3";
        EXPECT_EQ(command_error("delete_remote_permanent",
                                {{"paths", {"ovk://" + id_name + "/" + key_prefix + "photo (2).jpg"}}}),
                  "");
      }
    }
    if (kind == "ftp") {
      EXPECT_EQ(files_below("ftp", "dest/"), std::vector<std::string>{"photo.jpg"}) << "no temporary stays behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, Decisions, testing::Values("local", "s3", "s3-root", "webdav", "ftp"));

// ---- faults ----

struct Fault {
  std::string label;
  std::string src_id;  // where the large source lives ("" = local)
  std::string dst_id;  // where the old file is overwritten ("" = local)
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.label; }

class Faults : public Remote, public testing::WithParamInterface<Fault> {};

TEST_P(Faults, CancelHalfWayKeepsTheOldFileAndLeavesNoTemporary) {
  const Fault f = GetParam();
  const std::string body = xfer_test::pattern(6 << 20);
  std::string source;
  if (f.src_id.empty()) {
    write_file(t / "src/big.bin", body);
    source = t / "src/big.bin";
  } else {
    put_object(*client(f.src_id), "src/big.bin", body);
    source = "ovk://" + f.src_id + "/src/big.bin";
  }
  std::string dest_dir;
  std::function<std::string()> old_now;
  std::function<std::vector<std::string>()> names_there;
  if (f.dst_id.empty()) {
    write_file(t / "dest/big.bin", "old file");
    dest_dir = t / "dest";
    old_now = [&] { return read_file(t / "dest/big.bin"); };
    names_there = [&] {
      std::vector<std::string> out;
      for (const auto& e : stdfs::directory_iterator(t / "dest")) out.push_back(e.path().filename());
      return out;
    };
  } else {
    storage::Shared c = client(f.dst_id);
    put_object(*c, "dest/big.bin", "old file");
    dest_dir = "ovk://" + f.dst_id + "/dest";
    old_now = [c] { return object_text(*c, "dest/big.bin"); };
    names_there = [this, f] { return files_below(f.dst_id, "dest/"); };
  }
  // The first progress report comes with the first chunk: cancel right there.
  app.on_emit = [this](const xfer_test::Event& e) {
    if (e.name == "transfer-progress") cancel_all();
  };
  const auto id = start("move", {source}, dest_dir);
  EXPECT_EQ(wait_done(id), (Json{{"id", id}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"skipped", 0}}));
  app.on_emit = nullptr;
  EXPECT_EQ(old_now(), "old file");
  EXPECT_EQ(names_there(), std::vector<std::string>{"big.bin"}) << "no temporary stays behind";
  if (f.src_id.empty()) {
    EXPECT_TRUE(read_file(t / "src/big.bin") == body);
  }
}

// A new file cancelled on its way to a remote store; to a local folder it is the local
// engine's case, tested with that engine.
class RemoteDestFaults : public Faults {};

TEST_P(RemoteDestFaults, CancelOfANewFileLeavesNothing) {
  const Fault f = GetParam();
  write_file(t / "src/new.bin", xfer_test::pattern(6 << 20));
  storage::Shared c = client(f.dst_id);
  app.on_emit = [this](const xfer_test::Event& e) {
    if (e.name == "transfer-progress") cancel_all();
  };
  const auto id = start("copy", {t / "src/new.bin"}, "ovk://" + f.dst_id + "/fresh");
  EXPECT_EQ(wait_done(id).at("cancelled"), true);
  app.on_emit = nullptr;
  EXPECT_EQ(object_text(*c, "fresh/new.bin"), "<absent>");
  EXPECT_EQ(files_below(f.dst_id, "fresh/"), std::vector<std::string>{});
}

const Fault kFaults[] = {Fault{"s3_to_local", "s3", ""},      Fault{"local_to_s3", "", "s3"},
                         Fault{"local_to_webdav", "", "dav"}, Fault{"webdav_to_s3", "dav", "s3"},
                         Fault{"local_to_ftp", "", "ftp"},    Fault{"ftp_to_local", "ftp", ""}};
std::vector<Fault> to_remote() {
  std::vector<Fault> out;
  for (const Fault& f : kFaults)
    if (!f.dst_id.empty()) out.push_back(f);
  return out;
}
INSTANTIATE_TEST_SUITE_P(Ends, Faults, testing::ValuesIn(kFaults), [](const auto& row) { return row.param.label; });
INSTANTIATE_TEST_SUITE_P(Ends, RemoteDestFaults, testing::ValuesIn(to_remote()),
                         [](const auto& row) { return row.param.label; });

TEST_F(Remote, ServerStoppedHalfWayKeepsTheOldFileAndWorksAgainOnceBack) {
  xfer_test::S3Server own(t / "own-s3/data");
  ASSERT_TRUE(own.up());
  auto c = own.client("");
  attach("own", c);
  const std::string body = xfer_test::pattern(6 << 20);
  put_object(*c, "big.bin", body);
  write_file(t / "dest/big.bin", "old file");
  app.on_emit = [&own](const xfer_test::Event& e) {
    if (e.name == "transfer-progress" && own.up()) own.stop();
  };
  const auto id = start("copy", {"ovk://own/big.bin"}, t / "dest");
  const Json done = wait_done(id);
  app.on_emit = nullptr;
  EXPECT_EQ(done.at("ok"), false) << done;
  EXPECT_EQ(done.at("cancelled"), false);
  EXPECT_EQ(xfer_test::local_tree(t / "dest"), (std::map<std::string, std::string>{{"big.bin", "old file"}}));
  own.start();
  ASSERT_TRUE(own.up());
  const auto again = start("copy", {"ovk://own/big.bin"}, t / "dest");
  EXPECT_EQ(wait_done(again), done_ok(again));
  EXPECT_TRUE(read_file(t / "dest/big.bin") == body);
}

// An upload over an existing FTP file, the server gone half-way (listener and sessions).
TEST_F(Remote, FtpServerStoppedHalfWayKeepsTheOldFileAndWorksAgainOnceBack) {
  xfer_test::FtpTlsServer own(t / "own-ftp", &ftp_->ca());
  ASSERT_TRUE(own.up()) << own.log();
  attach("own", own.client(""));
  const std::string body = xfer_test::pattern(6 << 20);
  write_file(t / "src/big.bin", body);
  put_object(*own.client(""), "big.bin", "old file");
  // Stopped once the server has written part of the upload, so it goes down mid-file.
  app.on_emit = [&own](const xfer_test::Event& e) {
    if (e.name != "transfer-progress" || !own.up()) return;
    const bool written = testing_support::poll_until(
        [&] {
          for (const auto& f : stdfs::directory_iterator(own.files()))
            if (f.path().filename() != "big.bin" && f.file_size() > 0) return true;
          return false;
        },
        testing_support::kStepLimit, std::chrono::milliseconds(10));
    if (!written) ADD_FAILURE() << "the upload never reached the server's disk";
    own.stop();
  };
  const auto id = start("copy", {t / "src/big.bin"}, "ovk://own/");
  const Json done = wait_done(id);
  app.on_emit = nullptr;
  EXPECT_EQ(done.at("ok"), false) << done;
  EXPECT_EQ(done.at("cancelled"), false);
  // The link's own text varies with where the send was cut.
  const std::string error = done.at("error").is_string() ? done.at("error").get<std::string>() : "";
  EXPECT_TRUE(error.starts_with("big.bin: ") && error.find("ovk-part") == std::string::npos)
      << "the file is named, not its temporary: " << error;
  EXPECT_EQ(read_file(own.files() + "/big.bin"), "old file");
  // The hidden temporary cannot be deleted while the server is down: it stays, under its
  // own name only, and nothing ever shows the final name half-written.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(own.files()))
      if (e.path().filename() != "big.bin") names.push_back(e.path().filename());
    return names;
  };
  const auto left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(base::is_temp_name_for(left[0], "big.bin") && left[0].starts_with(".big.bin.ovk-part-")) << left[0];
  own.start();
  ASSERT_TRUE(own.up()) << own.log();
  const auto again = start("copy", {t / "src/big.bin"}, "ovk://own/");
  EXPECT_EQ(wait_done(again), done_ok(again));
  EXPECT_TRUE(read_file(own.files() + "/big.bin") == body);
  EXPECT_EQ(leftovers(), left) << "the next upload leaves nothing of its own";
}

// ---- sources that change ----

// Another client replaces the source after the first 1 MiB was copied (at the first
// progress report, on the transfer's own thread, so the next read comes after it): the
// move fails, nothing lands at the destination, and the new version stays. mod_dav
// refuses the next ranged read by its If-Match (412); s3rver ignores the condition, so
// its answer's ETag tells; FTP has no condition, so the stat at the end does.
TEST_F(Remote, ASourceReplacedMidDownloadFailsAndTheMoveKeepsIt) {
  const std::string old_bytes = xfer_test::pattern(4 << 20);
  const std::string new_bytes = "replaced " + xfer_test::pattern((4 << 20) + 5);
  for (const std::string id : {"dav", "s3", "ftp"}) {
    SCOPED_TRACE(id);
    put_object(*client(id), "src/big.bin", old_bytes);
    if (id == "dav") {
      // A file that has rested gets a strong ETag, which the reads then carry.
      const auto* info = testing::UnitTest::GetInstance()->current_test_info();
      stdfs::last_write_time(dav_->files() + "/" + info->name() + "/src/big.bin",
                             stdfs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const storage::Shared other = id == "dav"   ? dav_->client(info->name())
                                  : id == "ftp" ? ftp_->client(info->name())
                                                : s3_->client(info->name());
    bool replaced = false;
    app.on_emit = [&](const xfer_test::Event& e) {
      if (e.name != "transfer-progress" || replaced) return;
      replaced = true;
      put_object(*other, "src/big.bin", new_bytes);
    };
    const std::string dest = t / ("out-" + id);
    stdfs::create_directories(dest);
    const auto moved = start("move", {"ovk://" + id + "/src/big.bin"}, dest);
    EXPECT_EQ(wait_done(moved), done_failed(moved, "src/big.bin: changed while it was copied"));
    app.on_emit = nullptr;
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(stdfs::is_empty(dest)) << "no mixed file is left";
    EXPECT_TRUE(object_text(*client(id), "src/big.bin") == new_bytes) << "the source stays";
  }
}

// A server whose HEAD claims 10^15 bytes for an object of 3 MiB: the copy fails once
// the bytes run out, and writes nothing.
TEST_F(Remote, AStatThatClaimsMoreThanTheObjectHoldsFailsTheCopy) {
  storage_test::Hostile liar(t, "s3-head-lie");
  storage::S3Settings settings;
  settings.bucket = "b";
  settings.endpoint = liar.origin();
  auto c = storage::build(settings);
  ASSERT_TRUE(c) << c.error();
  attach("liar", *c);
  stdfs::create_directories(t / "out");
  const auto id = start("copy", {"ovk://liar/big.bin"}, t / "out");
  EXPECT_EQ(wait_done(id),
            done_failed(id, "big.bin: ended after 3145728 of the 1000000000000000 bytes its stat announced"));
  EXPECT_TRUE(stdfs::is_empty(t / "out"));
}

// A folder whose tree has no bottom: the walk fails at the depth bound before anything
// is made in the destination.
TEST_F(Remote, AWalkPastTheDepthBoundLeavesNoFolderBehind) {
  storage_test::Hostile deep(t, "dav-endless-tree");
  storage::WebdavSettings settings;
  settings.endpoint = deep.origin() + "/dav";
  auto c = storage::build(settings);
  ASSERT_TRUE(c) << c.error();
  attach("deep", *c);
  stdfs::create_directories(t / "out");
  const auto id = start("copy", {"ovk://deep/top"}, t / "out");
  EXPECT_EQ(wait_done(id), done_failed(id, "top/: folders nest deeper than 256 levels"));
  EXPECT_TRUE(stdfs::is_empty(t / "out"));
}

// An object with neither ETag nor Last-Modified whose bytes change with every GET (same
// size): a copy holds one version of it whole or fails, and a move deletes the source
// only after such a copy.
TEST_F(Remote, AnObjectWithoutValidatorsIsCopiedAsOneVersionOrNotAtAll) {
  const std::string small_a = [] {
    std::string v(3 << 20, '\0');
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>(i % 251);
    return v;
  }();
  const std::string small_b = [] {
    std::string v(3 << 20, '\0');
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>((i * 7 + 3) % 256);
    return v;
  }();
  struct Case {
    const char* op;
    const char* object;
    bool copied;  // otherwise "<object>: cannot be checked for changes"
  };
  for (const Case& c : {Case{"copy", "small.bin", true}, Case{"move", "small.bin", true},
                        Case{"copy", "big.bin", false}, Case{"move", "big.bin", false}}) {
    SCOPED_TRACE(std::string(c.op) + " " + c.object);
    storage_test::Hostile server(t, "s3-no-validator");
    storage::S3Settings settings;
    settings.bucket = "b";
    settings.endpoint = server.origin();
    auto client = storage::build(settings);
    ASSERT_TRUE(client) << client.error();
    attach("plain", *client);
    const auto out = t / (std::string(c.op) + "-" + c.object);
    stdfs::create_directories(out);
    const auto id = start(c.op, {std::string("ovk://plain/") + c.object}, out);
    if (c.copied) {
      EXPECT_EQ(wait_done(id), done_ok(id));
      const std::string got = read_file(out + "/" + c.object);
      EXPECT_TRUE(got == small_a || got == small_b) << "one version, not a mix of two";
      EXPECT_EQ(server.requests("DELETE"), std::string(c.op) == "move" ? 1u : 0u);
    } else {
      EXPECT_EQ(wait_done(id), done_failed(id, std::string(c.object) + ": cannot be checked for changes"));
      EXPECT_TRUE(stdfs::is_empty(out));
      EXPECT_EQ(server.requests("DELETE"), 0u) << "an unproven source stays";
    }
  }
}

// ---- moves ----

TEST_F(Remote, MoveThereAndBackKeepsEveryByteAndName) {
  write_file(t / "tree/a\\b.txt", "backslash");
  write_file(t / "tree/big.bin", xfer_test::pattern((5 << 19) + 17));
  write_file(t / "tree/sub/deep/c.txt", "c");
  write_file(t / "tree/sub/empty-later/d.txt", "d");
  const auto original = xfer_test::local_tree(t / "tree");
  const auto there = start("move", {t / "tree"}, "ovk://s3/m");
  EXPECT_EQ(wait_done(there), done_ok(there));
  EXPECT_FALSE(stdfs::exists(t / "tree")) << "the moved folder goes once emptied";
  EXPECT_EQ(object_text(*s3, "m/tree/a\\b.txt"), "backslash");
  const auto via_dav = start("move", {"ovk://s3/m/tree"}, "ovk://dav/hop");
  EXPECT_EQ(wait_done(via_dav), done_ok(via_dav));
  EXPECT_EQ(object_text(*s3, "m/tree/sub/deep/c.txt"), "<absent>");
  const auto back = start("move", {"ovk://dav/hop/tree"}, t / "back");
  EXPECT_EQ(wait_done(back), done_ok(back));
  EXPECT_EQ(xfer_test::local_tree(t / "back/tree"), original);
  auto left = dav->list("hop/", true);
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->empty()) << "the WebDAV copy is gone, folders included";
}

TEST_F(Remote, SecondOfThreeSourcesFailing) {
  write_file(t / "a.txt", "a");
  write_file(t / "c.txt", "c");
  const auto id = start("move", {t / "a.txt", t / "missing.txt", t / "c.txt"}, "ovk://s3/three");
  EXPECT_EQ(wait_done(id), done_failed(id, t / "missing.txt" + ": No such file or directory (os error 2)"));
  EXPECT_FALSE(stdfs::exists(t / "a.txt"));
  EXPECT_EQ(object_text(*s3, "three/a.txt"), "a");
  EXPECT_EQ(read_file(t / "c.txt"), "c");
  EXPECT_EQ(object_text(*s3, "three/c.txt"), "<absent>");
}

TEST_F(Remote, FolderMoveWithASkippedFileKeepsThatSource) {
  put_object(*s3, "sk/a.txt", "a");
  put_object(*s3, "sk/b.txt", "b");
  write_file(t / "dest/sk/b.txt", "old b");
  const auto id = start("move", {"ovk://s3/sk"}, t / "dest", {{t / "dest/sk/b.txt", "skip"}});
  EXPECT_EQ(wait_done(id), done_ok(id, 1));
  EXPECT_EQ(object_text(*s3, "sk/a.txt"), "<absent>");
  EXPECT_EQ(object_text(*s3, "sk/b.txt"), "b");
  EXPECT_EQ(xfer_test::local_tree(t / "dest/sk"),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "old b"}}));
}

// A folder move deletes each file once its copy is complete, not all at the end: when a
// later file fails (a folder is in the way of its copy), the files before it are moved
// and the failing one stays at its source.
TEST_F(Remote, AFolderMoveDeletesEachFileOnceItIsCopied) {
  put_object(*s3, "mv/a.txt", "a");
  put_object(*s3, "mv/z.txt", "z");
  stdfs::create_directories(t / "dest/mv/z.txt");
  const auto id = start("move", {"ovk://s3/mv"}, t / "dest");
  const Json done = wait_done(id);
  EXPECT_EQ(done.at("ok"), false) << done;
  EXPECT_EQ(read_file(t / "dest/mv/a.txt"), "a");
  EXPECT_EQ(object_text(*s3, "mv/a.txt"), "<absent>") << "the copied file is moved";
  EXPECT_EQ(object_text(*s3, "mv/z.txt"), "z");
}

// A file another client puts into a folder being moved, after the move's walk: the
// folder is deleted only once a fresh look finds it empty, so it stays with that file,
// and transfer-done names it.
TEST_F(Remote, AFolderMoveKeepsAFolderThatGainedAFileAndNamesIt) {
  for (const std::string id_of : {"s3", "dav"}) {
    SCOPED_TRACE(id_of);
    storage::Client& c = *client(id_of);
    const storage::Shared other = another_client(id_of);
    put_object(c, "mv/a.bin", xfer_test::pattern(3 << 20));
    put_object(c, "mv/sub/b.txt", "b");
    stdfs::remove_all(t / "dest");
    stdfs::create_directories(t / "dest");
    bool added = false;
    app.on_emit = [&](const xfer_test::Event& e) {
      if (e.name != "transfer-progress" || added) return;
      added = true;
      put_object(*other, "mv/late.txt", "late");
    };
    const auto id = start("move", {"ovk://" + id_of + "/mv"}, t / "dest");
    Json expected = done_ok(id);
    expected["left_out"] = Json::array({"mv: kept, it holds what the move did not carry"});
    EXPECT_EQ(wait_done(id), expected);
    app.on_emit = nullptr;
    ASSERT_TRUE(added);
    EXPECT_EQ(files_below(id_of, "mv/"), std::vector<std::string>{"late.txt"});
    EXPECT_EQ(object_text(c, "mv/late.txt"), "late");
    EXPECT_EQ(xfer_test::local_tree(t / "dest/mv"),
              (std::map<std::string, std::string>{{"a.bin", xfer_test::digest(xfer_test::pattern(3 << 20))},
                                                  {"sub/b.txt", "b"}}));
    ASSERT_TRUE(c.remove("mv/late.txt"));
    ASSERT_TRUE(c.remove("mv/"));
  }
}

// The same on WebDAV: temporaries of the form written now, and of the form earlier
// versions wrote on object storage.
TEST_F(Remote, WritingAWebdavNameRemovesItsStaleTemporaries) {
  const std::string on_disk = dav_->files() + "/" + stdfs::path(ftp_files).filename().string() + "/d";
  struct Row {
    std::string name;
    int days_old;
    bool removed;
  };
  const Row rows[] = {
      {".report.txt.0123456789abcdef.part", 2, true},  {".report.txt.ovk-part-0123456789ab", 2, true},
      {".report.txt.fedcba9876543210.part", 0, false}, {".report.txt.ovk-part-ba9876543210", 0, false},
      {".other.txt.0123456789abcdef.part", 2, false},  {".report.txt.0123456789abcdef.partial", 2, false}};
  ASSERT_TRUE(dav->make_folder("d/"));
  for (const Row& r : rows) {
    put_object(*dav, "d/" + r.name, "debris");
    const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(r.days_old) * 24 * 60 * 60;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (on_disk + "/" + r.name).c_str(), times, 0), 0);
  }
  write_file(t / "report.txt", "new bytes");
  const auto id = start("copy", {t / "report.txt"}, "ovk://dav/d");
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(object_text(*dav, "d/report.txt"), "new bytes");
  for (const Row& r : rows) EXPECT_EQ(!stdfs::exists(on_disk + "/" + r.name), r.removed) << r.name;
}

// WebDAV moves a fresh upload into place only while the name is free ("Overwrite: F"):
// a file another client put there during the upload is kept, and the copy fails naming
// it, with no temporary left.
TEST_F(Remote, AWebdavUploadNeverReplacesAFileThatTookTheNameMeanwhile) {
  ASSERT_TRUE(dav->make_folder("d/"));
  write_file(t / "big.bin", xfer_test::pattern(3 << 20));
  bool taken = false;
  app.on_emit = [&](const xfer_test::Event& e) {
    if (e.name != "transfer-progress" || taken) return;
    taken = true;
    put_object(*dav, "d/big.bin", "theirs");
  };
  const auto id = start("copy", {t / "big.bin"}, "ovk://dav/d");
  EXPECT_EQ(wait_done(id), done_failed(id, "d/big.bin: File already exists"));
  app.on_emit = nullptr;
  ASSERT_TRUE(taken);
  EXPECT_EQ(object_text(*dav, "d/big.bin"), "theirs");
  EXPECT_EQ(files_below("dav", "d/"), std::vector<std::string>{"big.bin"});
}

// A fresh FTP upload gives the name only while it is free: the name is looked at right
// before the rename (FTP's replaces), so a file another client put there during the
// upload is kept and the copy fails naming it, with no temporary left.
TEST_F(Remote, AnFtpUploadNeverReplacesAFileThatTookTheNameMeanwhile) {
  ASSERT_TRUE(ftp->make_folder("taken/"));
  write_file(t / "big.bin", xfer_test::pattern(3 << 20));
  bool taken = false;
  app.on_emit = [&](const xfer_test::Event& e) {
    if (e.name != "transfer-progress" || taken) return;
    taken = true;
    put_object(*ftp, "taken/big.bin", "theirs");
  };
  const auto id = start("copy", {t / "big.bin"}, "ovk://ftp/taken");
  EXPECT_EQ(wait_done(id), done_failed(id, "taken/big.bin: File already exists"));
  app.on_emit = nullptr;
  ASSERT_TRUE(taken);
  EXPECT_EQ(object_text(*ftp, "taken/big.bin"), "theirs");
  EXPECT_EQ(files_below("ftp", "taken/"), std::vector<std::string>{"big.bin"});
}

// ---- events ----

TEST_F(Remote, ProgressFirstWithTheFirstChunkThenAtMostEvery120Ms) {
  write_file(t / "big.bin", xfer_test::pattern(12 << 20));
  const auto id = start("copy", {t / "big.bin"}, "ovk://s3/ev", Json::object(), 1, 12 << 20);
  EXPECT_EQ(wait_done(id), done_ok(id));
  const auto progress = events_of(id, "transfer-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().payload["done_bytes"], 1 << 20) << "the first report is sent at once";
  EXPECT_EQ(progress.front().payload["current"], "ev/big.bin");
  EXPECT_EQ(progress.front().payload["total_files"], 1);
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].payload["done_bytes"].get<std::uint64_t>(),
              progress[i - 1].payload["done_bytes"].get<std::uint64_t>());
  // Reports are stamped after the throttle let them through, so count them over their
  // span rather than trusting each gap of a loaded sender.
  const auto span =
      std::chrono::duration_cast<std::chrono::milliseconds>(progress.back().emitted - progress.front().emitted);
  EXPECT_LE(progress.size(), static_cast<std::size_t>(span.count() / 120 + 2));
  EXPECT_EQ(object_text(*s3, "ev/big.bin").size(), static_cast<std::size_t>(12 << 20));
}

// ---- the folder commands ----

TEST_F(Remote, MakeFolderCommand) {
  for (const std::string bad : {"a/b", "a\\b", ""})
    EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://nope/"}, {"name", bad}}), "Invalid folder name");
  EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://s3/photos"}, {"name", "2025"}}), "");
  auto made = s3->stat("photos/2025/");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->mode, storage::Mode::folder);
  EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://dav/"}, {"name", "top"}}), "");
  EXPECT_EQ(dav->stat("top/")->mode, storage::Mode::folder);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(command_error("make_dir_remote", {{"parent", t / "deep/er"}, {"name", "x"}}), "") << "a local parent";
  EXPECT_TRUE(stdfs::is_directory(t / "deep/er/x"));
  EXPECT_EQ(command_error("make_dir_remote", {{"parent", "ovk://nope/"}, {"name", "x"}}), "No connection named nope");
}

TEST_F(Remote, NamesThatAreNotUtf8AreAddressedByTheirBytes) {
  // A WebDAV href %FF%FE.bin and an FTP name of the bytes ff fe beside the valid name
  // that shows the same (U+FFFD twice): the listing is valid UTF-8 and names each one
  // exactly, and reading and deleting through that form reach that object alone.
  const std::string raw = "\xff\xfe.bin", look = "\xEF\xBF\xBD\xEF\xBF\xBD.bin";
  const std::string raw_form = "\xEF\x9F\xBF\xEF\x9F\xBE.bin";
  for (const std::string id : {"dav", "ftp"}) {
    SCOPED_TRACE(id);
    put_object(*client(id), "odd/" + raw, "raw bytes");
    put_object(*client(id), "odd/" + look, "look-alike");
    const auto listed = call("list_dir", {{"path", "ovk://" + id + "/odd"}, {"columns", true}});
    ASSERT_TRUE(listed.ok()) << listed.body;
    ASSERT_TRUE(base::is_valid_utf8(listed.body));
    const Json l = Json::parse(listed.body);
    EXPECT_EQ(l.at("names"), look + "/" + look) << l;
    ASSERT_TRUE(l.contains("exact_names")) << l;
    ASSERT_EQ(l.at("exact_names").size(), 1u) << l;
    EXPECT_EQ(l.at("exact_names").begin().value(), raw_form);
    std::string dir = l.at("path");
    if (dir.ends_with('/')) dir.pop_back();

    const auto slice = call("read_slice", {{"path", dir + "/" + raw_form}, {"offset", 0}, {"len", 64}});
    ASSERT_TRUE(slice.ok()) << slice.body;
    EXPECT_EQ(slice.body, "raw bytes");
    EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {dir + "/" + raw_form}}}), "");
    EXPECT_EQ(object_text(*client(id), "odd/" + raw), "<absent>");
    EXPECT_EQ(object_text(*client(id), "odd/" + look), "look-alike");
    EXPECT_EQ(files_below(id, "odd/"), (std::vector<std::string>{look}));
  }
}

TEST_F(Remote, DeleteCommand) {
  put_object(*s3, "del/a.txt", "a");
  put_object(*s3, "del/dir/b.txt", "b");
  put_object(*s3, "del/dir/sub/c.txt", "c");
  put_object(*s3, "keep.txt", "k");
  write_file(t / "local/f.txt", "stays");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://s3/keep.txt", t / "local"}}}),
            "That operation is remote-only");
  EXPECT_EQ(object_text(*s3, "keep.txt"), "k") << "a local path among remote ones deletes nothing";
  EXPECT_EQ(read_file(t / "local/f.txt"), "stays");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", Json::array()}}), "");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://nope/a", "ovk://s3/keep.txt"}}}),
            "No connection named nope");
  EXPECT_EQ(object_text(*s3, "keep.txt"), "k");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://s3/del/a.txt", "ovk://s3/del/dir"}}}), "");
  auto left = s3->list("del/", true);
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->empty());
  put_object(*dav, "gone/x/y.txt", "y");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://dav/gone"}}}), "");
  EXPECT_EQ(object_text(*dav, "gone/x/y.txt"), "<absent>");
}

// Object storage can hold the object "a" beside the folder "a/": the row's own path
// form (a folder's ends in "/") reaches that one alone, the other stays as it was.
TEST_F(Remote, AFileAndAFolderOfOneNameAreTwoItems) {
  const std::vector<std::string> folder_files = {"a/x0.txt", "a/x1.txt", "a/x2.txt"};
  struct Row {
    std::string label;
    std::string op;    // "delete", "copy" or "move"
    std::string rest;  // the source below the row's own folder
    bool to_local;
    std::vector<std::string> source_left;  // what stays in the source folder
    std::vector<std::string> landed;       // what the destination folder holds
    int planned_files;
  };
  const std::vector<std::string> both = {"a", "a/x0.txt", "a/x1.txt", "a/x2.txt"};
  const std::vector<std::string> only_file = {"a"};
  const std::vector<Row> rows = {
      {"delete the file", "delete", "a", false, folder_files, {}, 0},
      {"delete the folder", "delete", "a/", false, only_file, {}, 0},
      {"copy the file", "copy", "a", false, both, only_file, 1},
      {"copy the folder", "copy", "a/", false, both, folder_files, 3},
      {"copy the file down", "copy", "a", true, both, only_file, 1},
      {"copy the folder down", "copy", "a/", true, both, folder_files, 3},
      {"move the file", "move", "a", false, folder_files, only_file, 1},
      {"move the folder", "move", "a/", false, only_file, folder_files, 3},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.label);
    const std::string dir = "r" + std::to_string(i) + "/";
    put_object(*s3, dir + "a", "the file a");
    for (const std::string& f : folder_files) put_object(*s3, dir + f, "in " + f);
    const std::string source = "ovk://s3/" + dir + r.rest;
    const std::string dest = r.to_local ? std::string(t / ("down" + std::to_string(i))) : "ovk://s3/out" + dir;
    if (r.to_local) stdfs::create_directories(dest);
    if (r.op == "delete") {
      EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {source}}}), "");
    } else {
      const Json p = plan({source}, dest);
      ASSERT_TRUE(p.is_object()) << p;
      EXPECT_EQ(p["total_files"], r.planned_files);
      const auto id = start(r.op, {source}, dest);
      EXPECT_EQ(wait_done(id), done_ok(id));
    }
    EXPECT_EQ(files_below("s3", dir), r.source_left);
    for (const std::string& f : r.source_left)
      EXPECT_EQ(object_text(*s3, dir + f), f == "a" ? "the file a" : "in " + f);
    std::map<std::string, std::string> landed;
    if (r.to_local) {
      landed = xfer_test::local_tree(dest);
    } else {
      const std::string out = "out" + dir;
      for (const std::string& f : files_below("s3", out)) landed[f] = object_text(*s3, out + f);
    }
    std::map<std::string, std::string> want;
    for (const std::string& f : r.landed) want[f] = f == "a" ? "the file a" : "in " + f;
    EXPECT_EQ(landed, want);
  }
}

// Where a file and a folder cannot share a name, the folder's form with its trailing
// "/" names the folder for every command the page sends it to.
TEST_F(Remote, TheFolderFormNamesTheFolderOnEveryKind) {
  for (const std::string id : {"dav", "ftp", "s3"}) {
    SCOPED_TRACE(id);
    storage::Shared c = client(id);
    put_object(*c, "k/d/f.txt", "f");
    put_object(*c, "k/d/sub/g.txt", "g");
    const std::vector<std::string> tree = {"f.txt", "sub/g.txt"};
    const auto listed = call("list_dir", {{"path", "ovk://" + id + "/k/d/"}});
    ASSERT_TRUE(listed.ok()) << listed.body;
    EXPECT_EQ(Json::parse(listed.body).at("path"), "ovk://" + id + "/k/d/");
    EXPECT_EQ(plan({"ovk://" + id + "/k/d/"}, "ovk://" + id + "/c")["total_files"], 2);
    const auto copied = start("copy", {"ovk://" + id + "/k/d/"}, "ovk://" + id + "/c");
    EXPECT_EQ(wait_done(copied), done_ok(copied));
    EXPECT_EQ(files_below(id, "c/d/"), tree);
    const auto moved = start("move", {"ovk://" + id + "/k/d/"}, "ovk://" + id + "/m");
    EXPECT_EQ(wait_done(moved), done_ok(moved));
    EXPECT_EQ(files_below(id, "m/d/"), tree);
    EXPECT_EQ(files_below(id, "k/"), std::vector<std::string>{});
    EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://" + id + "/m/d/"}}}), "");
    EXPECT_EQ(files_below(id, "m/"), std::vector<std::string>{});
    EXPECT_EQ(files_below(id, "c/d/"), tree);
  }
}

// lighttpd's WebDAV refuses a file's name in its folder form (403): its files are
// downloaded, moved and deleted all the same, and its folders copied.
TEST_F(Remote, LighttpdFilesAreDownloadedMovedAndDeleted) {
  xfer_test::DavServer lighttpd(xfer_test::DavServer::Kind::lighttpd);
  ASSERT_TRUE(lighttpd.up()) << read_file(lighttpd.error_log());
  const storage::Shared c = lighttpd.client("");
  attach("lt", c);
  const std::string big = xfer_test::pattern((3 << 20) + 5);
  put_object(*c, "fx/big.bin", big);
  put_object(*c, "fx/mv.txt", "move me");
  put_object(*c, "fx/del.txt", "delete me");
  put_object(*c, "fx/d/inner.txt", "inner");
  const auto down = start("copy", {"ovk://lt/fx/big.bin"}, t / "down");
  EXPECT_EQ(wait_done(down), done_ok(down));
  EXPECT_EQ(xfer_test::digest(read_file(t / "down/big.bin")), xfer_test::digest(big));
  const auto moved = start("move", {"ovk://lt/fx/mv.txt"}, t / "down");
  EXPECT_EQ(wait_done(moved), done_ok(moved));
  EXPECT_EQ(read_file(t / "down/mv.txt"), "move me");
  EXPECT_EQ(object_text(*c, "fx/mv.txt"), "<absent>");
  EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {"ovk://lt/fx/del.txt"}}}), "");
  EXPECT_EQ(object_text(*c, "fx/del.txt"), "<absent>");
  const auto folder = start("copy", {"ovk://lt/fx/d"}, t / "down");
  EXPECT_EQ(wait_done(folder), done_ok(folder));
  EXPECT_EQ(read_file(t / "down/d/inner.txt"), "inner");
  EXPECT_EQ(object_text(*c, "fx/big.bin"), big) << "a copy keeps its source";
}

// A folder copy from FTP lists each folder once however many files it holds (a file's
// stat asks the control connection), and reads each file in one RETR.
TEST_F(Remote, AnFtpFolderCopyListsOncePerFolderNotPerFile) {
  const auto count = [&](std::initializer_list<std::string_view> commands) {
    const std::string log = ftp_->log();
    std::size_t n = 0;
    for (const std::string_view command : commands) {
      const std::string mark = "\", \"" + std::string(command);
      for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    }
    return n;
  };
  std::map<int, std::size_t> listings;
  for (const int files : {3, 30}) {
    SCOPED_TRACE(files);
    const std::string folder = "many" + std::to_string(files);
    for (int i = 0; i < files; ++i)
      write_file(ftp_files + "/" + folder + "/f" + std::to_string(i) + ".txt", std::string(100 + i, 'x'));
    // vsftpd lists with LIST only (the client's one MLSD is refused).
    const std::size_t listed_before = count({"LIST"});
    const std::size_t retr_before = count({"RETR "});
    const auto id = start("copy", {"ovk://ftp/" + folder}, t / "down");
    EXPECT_EQ(wait_done(id), done_ok(id));
    EXPECT_EQ(xfer_test::local_tree(t / ("down/" + folder)).size(), static_cast<std::size_t>(files));
    EXPECT_EQ(read_file(t / ("down/" + folder + "/f2.txt")), std::string(102, 'x'));
    listings[files] = count({"LIST"}) - listed_before;
    EXPECT_EQ(count({"RETR "}) - retr_before, static_cast<std::size_t>(files));
  }
  EXPECT_EQ(listings[3], listings[30]) << "listings grow with the files";
}

// A connection's root, and a folder named through a dot segment, are refused on every
// kind before anything is deleted, the paths listed before them included.
TEST_F(Remote, DeletesRefuseTheRootAndDotSegments) {
  for (const std::string id : {"s3", "dav", "ftp"}) {
    put_object(*client(id), "docs/sub/x.txt", "x");
    put_object(*client(id), "top.txt", "t");
    const std::string root = "ovk://" + id;
    for (const std::string& path : {root + "/", root, root + "//", root + "/.", root + "/docs/..",
                                    root + "/docs/sub/../", root + "/docs/sub/."}) {
      EXPECT_EQ(command_error("delete_remote_permanent", {{"paths", {root + "/top.txt", path}}}),
                path + ": refusing to delete this folder");
      EXPECT_EQ(files_below(id, ""), (std::vector<std::string>{"docs/sub/x.txt", "top.txt"})) << path;
    }
  }
}

}  // namespace

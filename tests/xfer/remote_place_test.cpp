// The one remote interface, held to one contract by every implementation against its
// real server on loopback: s3rver (S3), Apache mod_dav, lighttpd mod_webdav and nginx (WebDAV),
// vsftpd and pyftpdlib with explicit TLS (FTP) and sshd (SFTP).
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../storage/hostile.hpp"
#include "remote/place.hpp"
#include "remote_fixture.hpp"
#include "remote_servers.hpp"
#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/settings.hpp"
#include "storage/storage_place.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::done_failed;
using xfer_test::done_ok;

namespace {

class Places : public testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    s3_ = new xfer_test::S3Server(*dir_ / "s3/data");
    dav_ = new xfer_test::DavServer();
    lighttpd_ = new xfer_test::DavServer(xfer_test::DavServer::Kind::lighttpd);
    nginx_ = new xfer_test::DavServer(xfer_test::DavServer::Kind::nginx);
    ftp_ = new xfer_test::FtpTlsServer(*dir_ / "ftp");
    // The second server trusts the first one's test CA, which the suite already trusts.
    pyftpdlib_ =
        new xfer_test::FtpTlsServer(*dir_ / "pyftpdlib", &ftp_->ca(), xfer_test::FtpTlsServer::Kind::pyftpdlib);
    sshd_ = new sshd_test::Sshd();
    sshd_->authorize(sshd_test::make_key(*dir_ / "id_ed25519", "ed25519"));
    scanned_ = new std::string(sshd_test::keyscan(sshd_->port()));
  }
  static void TearDownTestSuite() {
    delete s3_;
    delete dav_;
    delete lighttpd_;
    delete nginx_;
    delete pyftpdlib_;
    delete ftp_;
    delete sshd_;
    delete scanned_;
    delete dir_;
  }

  // A place of the parameter's kind whose paths start in a folder of this test's own.
  void SetUp() override {
    const std::string kind = GetParam();
    std::string unique = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(unique.begin(), unique.end(), '/', '-');
    if (kind == "sftp") {
      home_ = std::make_unique<sshd_test::TestHome>();
      home_->write_known_hosts(*scanned_);
      auto session = sftp::connect(sshd_test::loopback_target(*sshd_, *dir_ / "id_ed25519"));
      ASSERT_TRUE(session) << session.error();
      ASSERT_TRUE((*session)->mkdir(unique)) << unique;
      place = sftp::make_place(unique, *session);
      return;
    }
    ASSERT_TRUE(s3_->up()) << read_file(*dir_ / "s3/s3rver.log");
    ASSERT_TRUE(dav_->up()) << read_file(dav_->error_log());
    ASSERT_TRUE(ftp_->up()) << ftp_->log();
    storage::Shared client;
    if (kind == "s3") {
      client = s3_->client(unique);
    } else if (kind == "webdav" || kind == "lighttpd" || kind == "nginx") {
      const xfer_test::DavServer& dav = kind == "webdav" ? *dav_ : kind == "lighttpd" ? *lighttpd_ : *nginx_;
      ASSERT_TRUE(dav.up()) << read_file(dav.error_log());
      ASSERT_TRUE(dav.client("")->make_folder(unique + "/"));
      client = dav.client(unique);
    } else {
      const xfer_test::FtpTlsServer& ftp = kind == "ftp" ? *ftp_ : *pyftpdlib_;
      ASSERT_TRUE(ftp.up()) << ftp.log();
      ASSERT_TRUE(ftp.client("")->make_folder(unique + "/"));
      client = ftp.client(unique);
    }
    place = storage::make_place(std::move(client));
  }

  [[nodiscard]] std::string path(const std::string& rest) const { return place->path_of(rest); }

  void write(const std::string& rest, const std::string& bytes, bool replaces = false) {
    auto sink = place->open_write(
        path(rest), remote::WriteOptions{.replaces = replaces, .mode = 0644, .durable = false, .entered = {}});
    ASSERT_TRUE(sink) << sink.error();
    ASSERT_TRUE((*sink)->write(bytes));
    auto committed = (*sink)->commit();
    ASSERT_TRUE(committed) << committed.error();
  }

  // Everything the source gives, or its failure.
  static Result<std::string> drain(remote::Source& source, std::size_t step) {
    std::string out, buffer(step, '\0');
    for (;;) {
      auto got = source.read(buffer);
      if (!got) return base::fail(got.error());
      if (*got == 0) return out;
      out.append(buffer.data(), *got);
    }
  }

  [[nodiscard]] std::vector<std::string> names(const std::string& rest) const {
    auto listed = place->list(path(rest));
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> out;
    if (listed)
      for (const remote::Entry& e : *listed) out.push_back(e.name + (e.folder ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  remote::Shared place;

 private:
  static TempDir* dir_;
  static xfer_test::S3Server* s3_;
  static xfer_test::DavServer* dav_;
  static xfer_test::DavServer* lighttpd_;
  static xfer_test::DavServer* nginx_;
  static xfer_test::FtpTlsServer* ftp_;
  static xfer_test::FtpTlsServer* pyftpdlib_;
  static sshd_test::Sshd* sshd_;
  static std::string* scanned_;
  std::unique_ptr<sshd_test::TestHome> home_;
};

TempDir* Places::dir_ = nullptr;
xfer_test::S3Server* Places::s3_ = nullptr;
xfer_test::DavServer* Places::dav_ = nullptr;
xfer_test::DavServer* Places::lighttpd_ = nullptr;
xfer_test::DavServer* Places::nginx_ = nullptr;
xfer_test::FtpTlsServer* Places::ftp_ = nullptr;
xfer_test::FtpTlsServer* Places::pyftpdlib_ = nullptr;
sshd_test::Sshd* Places::sshd_ = nullptr;
std::string* Places::scanned_ = nullptr;

TEST_P(Places, WritesAppearOnlyWhenCommittedAndReadBackExactly) {
  ASSERT_TRUE(place->make_folder(path("d/e")));
  auto absent = place->stat(path("d/e/f.txt"));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->has_value()) << "nothing there is no error";

  // An aborted write leaves nothing under the name, and no temporary in the folder.
  auto dropped = place->open_write(path("d/e/f.txt"), remote::WriteOptions{});
  ASSERT_TRUE(dropped) << dropped.error();
  ASSERT_TRUE((*dropped)->write(std::string("half")));
  (*dropped)->abort();
  dropped->reset();
  auto still = place->stat(path("d/e/f.txt"));
  ASSERT_TRUE(still) << still.error();
  EXPECT_FALSE(still->has_value());
  EXPECT_EQ(names("d/e"), std::vector<std::string>{});

  const std::string body(70'000, 'x');
  write("d/e/f.txt", body);
  auto there = place->stat(path("d/e/f.txt"));
  ASSERT_TRUE(there && there->has_value());
  EXPECT_FALSE((*there)->folder);
  EXPECT_EQ((*there)->version.size, body.size());
  auto folder = place->is_folder(path("d/e"));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(*folder);
  auto file_is_folder = place->is_folder(path("d/e/f.txt"));
  ASSERT_TRUE(file_is_folder) << file_is_folder.error();
  EXPECT_FALSE(*file_is_folder);

  auto source = place->open_read(path("d/e/f.txt"));
  ASSERT_TRUE(source) << source.error();
  auto read = drain(**source, 16'384);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, body);
  EXPECT_EQ((*source)->version().size, body.size());
  auto slice = place->read(path("d/e/f.txt"), 69'990, 100);
  ASSERT_TRUE(slice) << slice.error();
  EXPECT_EQ(*slice, std::string(10, 'x'));

  // An overwrite replaces the whole file and leaves nothing else beside it.
  write("d/e/f.txt", "new", true);
  auto replaced = place->open_read(path("d/e/f.txt"));
  ASSERT_TRUE(replaced) << replaced.error();
  auto now = drain(**replaced, 1024);
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(*now, "new");
  EXPECT_EQ(names("d/e"), std::vector<std::string>{"f.txt"});
}

// A file replaced while it is read fails the read instead of handing out a mix.
TEST_P(Places, AFileReplacedWhileReadFailsTheRead) {
  ASSERT_TRUE(place->make_folder(path("")));
  write("src.bin", std::string(200'000, 'a'));
  auto source = place->open_read(path("src.bin"));
  ASSERT_TRUE(source) << source.error();
  std::string first(4096, '\0');
  auto got = (*source)->read(first);
  ASSERT_TRUE(got) << got.error();
  write("src.bin", std::string(150'000, 'b'), true);
  auto rest = drain(**source, 65'536);
  ASSERT_FALSE(rest) << "read " << rest->size() << " bytes more";
  EXPECT_TRUE(rest.error().text.find("src.bin: ") != std::string::npos) << rest.error();
  EXPECT_TRUE(rest.error().text.ends_with(": changed while it was copied") ||
              rest.error().text.find("bytes its stat announced") != std::string::npos)
      << rest.error();
}

// What a read says it opened is the version the place's read_version tells, for a file one
// read takes whole and for one of several reads: a move deletes its source only while the
// two agree (nginx gives an ETag on GET and none in PROPFIND).
TEST_P(Places, AReadOpensTheVersionAStatTells) {
  ASSERT_TRUE(place->make_folder(path("")));
  std::string big((5 << 19) + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  const std::pair<std::string, std::string> files[] = {{"small.txt", "four"}, {"big.bin", big}};
  for (const auto& [name, body] : files) {
    SCOPED_TRACE(name);
    write(name, body);
    auto source = place->open_read(path(name));
    ASSERT_TRUE(source) << source.error();
    auto read = drain(**source, 1 << 20);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, body);
    auto seen = place->read_version(path(name));
    ASSERT_TRUE(seen && seen->has_value()) << (seen ? "no file" : seen.error().text);
    EXPECT_EQ((*source)->version(), **seen);
    EXPECT_EQ((*source)->version().size, body.size());
  }
}

TEST_P(Places, ListsWalksMeasuresAndRemoves) {
  ASSERT_TRUE(place->make_folder(path("t/sub/deep")));
  write("t/a.txt", "aaa");
  write("t/sub/b.txt", "bbbbb");
  EXPECT_EQ(names("t"), (std::vector<std::string>{"a.txt", "sub/"}));
  auto walked = place->walk(path("t"));
  ASSERT_TRUE(walked) << walked.error();
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
  for (const remote::WalkEntry& f : walked->files) {
    files.push_back(f.rel);
    bytes += f.size;
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(bytes, 8u);
  auto size = place->folder_size(path("t"));
  ASSERT_TRUE(size) << size.error();
  // Object storage measures the tree; SFTP the folder's own files.
  if (GetParam() == "sftp") {
    EXPECT_EQ(size->files, 1u);
    EXPECT_EQ(size->bytes, 3u);
  } else {
    EXPECT_EQ(size->files, 2u);
    EXPECT_EQ(size->bytes, 8u);
  }
  // A folder that still holds something stays; an empty one goes.
  ASSERT_TRUE(place->remove_if_empty(path("t/sub")));
  EXPECT_EQ(names("t"), (std::vector<std::string>{"a.txt", "sub/"}));
  ASSERT_TRUE(place->remove(path("t/a.txt")));
  EXPECT_EQ(names("t"), std::vector<std::string>{"sub/"});
  ASSERT_TRUE(place->remove_tree(path("t/sub")));
  auto gone = place->stat(path("t/sub/b.txt"));
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(names("t"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, Places,
                         testing::Values("s3", "webdav", "lighttpd", "nginx", "ftp", "pyftpdlib", "sftp"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// Servers that answer a write as stored but keep less, or describe a file falsely: a move
// deletes its source only once the destination shows the whole copy, and says why not.
class LyingServers : public xfer_test::RemoteTransfers {
 protected:
  // A client of pyftpdlib started with `options` (tests/servers/ftp_server.py).
  storage::Shared ftp_with(const std::vector<std::string>& options) {
    const std::string name = "lying-ftp-" + std::to_string(++servers_);
    ftp_ = storage_test::start_pyftpdlib(t.path(), name, ca_, options);
    EXPECT_NE(ftp_->port, 0) << read_file(t / (name + ".out"));
    storage::FtpSettings s;
    s.endpoint = "ftps://127.0.0.1:" + std::to_string(ftp_->port);
    s.user = ftp_->user;
    s.password = ftp_->password;
    auto c = storage::build(s);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }

  const storage_test::TestCa ca_ = storage_test::make_test_ca(t.path(), "lying");
  const storage_test::ScopedEnv trust_{"SSL_CERT_FILE", ca_.ca_cert};
  std::unique_ptr<storage_test::FtpServer> ftp_;
  int servers_ = 0;  // each server's files have names of their own
};

// An upload the server answers as stored but keeps nothing of (WebDAV's PUT and MOVE, an
// S3 PUT), or half of (an FTP STOR): the move fails naming what was kept, the original
// stays, and a copy reports the same failure instead of success.
TEST_F(LyingServers, AnUploadTheServerDidNotKeepWholeKeepsTheSource) {
  const std::string body = xfer_test::pattern(100'000);
  for (const char* op : {"move", "copy"}) {
    SCOPED_TRACE(op);
    {
      storage_test::Hostile dav(t, "dav-store-nothing");
      storage::WebdavSettings s;
      s.endpoint = dav.origin() + "/dav";
      auto c = storage::build(s);
      ASSERT_TRUE(c) << c.error();
      attach("dav", *c);
      write_file(t / "dav-src/a.txt", body);
      const auto id = start(op, {t / "dav-src/a.txt"}, "ovk://dav/");
      EXPECT_EQ(wait_done(id), done_failed(id, "a.txt: the server kept 0 of 100000 bytes"));
      EXPECT_EQ(read_file(t / "dav-src/a.txt"), body);
    }
    {
      storage_test::Hostile s3(t, "s3-store-nothing");
      storage::S3Settings s;
      s.bucket = "b";
      s.endpoint = s3.origin();
      auto c = storage::build(s);
      ASSERT_TRUE(c) << c.error();
      attach("s3", *c);
      write_file(t / "s3-src/a.txt", body);
      const auto id = start(op, {t / "s3-src/a.txt"}, "ovk://s3/");
      EXPECT_EQ(wait_done(id), done_failed(id, "a.txt: the server kept 0 of 100000 bytes"));
      EXPECT_EQ(read_file(t / "s3-src/a.txt"), body);
    }
    {
      attach("ftp", ftp_with({"--keep-half"}));
      write_file(t / "ftp-src/d/a.txt", body);
      const auto id = start(op, {t / "ftp-src/d"}, "ovk://ftp/");
      EXPECT_EQ(wait_done(id), done_failed(id, "d/a.txt: the server kept 50000 of 100000 bytes"));
      EXPECT_EQ(read_file(t / "ftp-src/d/a.txt"), body);
      ftp_.reset();
    }
  }
}

// An object with a date and no ETag, rewritten within the second of its date (its bytes
// change with every GET): a date that young tells no versions apart, so the copy reads
// it in one request and holds one version whole, never ranges of two.
TEST_F(LyingServers, AYoungDateAloneHoldsNoRangesTogether) {
  std::string a(3 << 20, '\0'), b(3 << 20, '\0');
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<char>(i % 251);
    b[i] = static_cast<char>((i * 7 + 3) % 256);
  }
  storage_test::Hostile server(t, "s3-date-only");
  storage::S3Settings s;
  s.bucket = "b";
  s.endpoint = server.origin();
  auto c = storage::build(s);
  ASSERT_TRUE(c) << c.error();
  attach("dated", *c);
  std::filesystem::create_directories(t / "out");
  const auto id = start("copy", {"ovk://dated/d.bin"}, t / "out");
  EXPECT_EQ(wait_done(id), done_ok(id));
  const std::string got = read_file(t / "out/d.bin");
  EXPECT_TRUE(got == a || got == b) << "one version, not a mix of two";
}

// A single-part S3 upload whose ETag is not the MD5 of the bytes sent (though the length
// reads back whole): the service stored other bytes, and the moved file stays.
TEST_F(LyingServers, AnS3TagThatIsNotTheSentMd5KeepsTheSource) {
  storage_test::Hostile s3(t, "s3-store-other");
  storage::S3Settings s;
  s.bucket = "b";
  s.endpoint = s3.origin();
  auto c = storage::build(s);
  ASSERT_TRUE(c) << c.error();
  attach("s3", *c);
  write_file(t / "src/a.txt", "the bytes sent");
  const auto id = start("move", {t / "src/a.txt"}, "ovk://s3/");
  EXPECT_EQ(wait_done(id), done_failed(id, "a.txt: the service stored other bytes than were sent"));
  EXPECT_EQ(read_file(t / "src/a.txt"), "the bytes sent");
}

// A SIZE that announces fewer bytes than the file holds (or a negative count): the
// download reads what arrives and fails at the first byte beyond the announced length,
// instead of stopping there; the moved file and its folder stay.
TEST_F(LyingServers, ASizeThatLiesShortFailsTheDownloadAndKeepsTheSource) {
  const std::string body = xfer_test::pattern(7'500);
  for (const char* lie : {"1000", "-5"}) {
    SCOPED_TRACE(lie);
    attach("ftp", ftp_with({"--size-lie", lie}));
    write_file(ftp_->root + "/d/f.bin", body);
    write_file(ftp_->root + "/g.bin", body);
    const auto out = t / (std::string("out") + lie);
    std::filesystem::create_directories(out);
    for (const char* source : {"g.bin", "d"}) {
      SCOPED_TRACE(source);
      const auto id = start("move", {std::string("ovk://ftp/") + source}, out);
      const auto done = wait_done(id);
      EXPECT_EQ(done["ok"], false) << done;
      const std::string error = done["error"].is_string() ? done["error"].get<std::string>() : "";
      EXPECT_TRUE(error.find("bytes its stat announced") != std::string::npos) << error;
    }
    EXPECT_EQ(read_file(ftp_->root + "/g.bin"), body);
    EXPECT_EQ(read_file(ftp_->root + "/d/f.bin"), body);
    ftp_.reset();
  }
}

// A server that answers SIZE for a folder (213 4096) still has its folders taken for what
// its listing says: the folder is planned, moved whole and removed.
TEST_F(LyingServers, ASizeForAFolderLeavesItAFolder) {
  attach("ftp", ftp_with({"--size-folders"}));
  write_file(ftp_->root + "/d/a.txt", "aaa");
  write_file(ftp_->root + "/d/sub/b.txt", "bbbbb");
  const auto plan = this->plan({"ovk://ftp/d"}, t / "out");
  EXPECT_EQ(plan.value("total_files", 0), 2) << plan;
  EXPECT_EQ(plan.value("total_bytes", 0), 8) << plan;
  std::filesystem::create_directories(t / "out");
  const auto id = start("move", {"ovk://ftp/d"}, t / "out");
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(read_file(t / "out/d/a.txt"), "aaa");
  EXPECT_EQ(read_file(t / "out/d/sub/b.txt"), "bbbbb");
  EXPECT_FALSE(std::filesystem::exists(ftp_->root + "/d"));
}

// nginx describes a file by an ETag in its GET and HEAD answers and by none in PROPFIND:
// moves out of it and into it compare like with like, delete each source once, and
// leave one copy.
TEST_F(LyingServers, MovesOutOfAndIntoNginxLeaveOneCopy) {
  xfer_test::DavServer nginx(xfer_test::DavServer::Kind::nginx);
  ASSERT_TRUE(nginx.up()) << read_file(nginx.error_log());
  attach("nginx", nginx.client(""));
  const std::string big = xfer_test::pattern((3 << 20) + 5);
  write_file(t / "up/fx/moveme.txt", "move me");
  write_file(t / "up/fx/sub/big.bin", big);
  const auto up = start("move", {t / "up/fx"}, "ovk://nginx/");
  EXPECT_EQ(wait_done(up), done_ok(up));
  EXPECT_FALSE(std::filesystem::exists(t / "up/fx"));
  EXPECT_EQ(read_file(nginx.files() + "/fx/moveme.txt"), "move me");
  EXPECT_EQ(read_file(nginx.files() + "/fx/sub/big.bin"), big);

  std::filesystem::create_directories(t / "down");
  const auto one = start("move", {"ovk://nginx/fx/moveme.txt"}, t / "down");
  EXPECT_EQ(wait_done(one), done_ok(one));
  EXPECT_EQ(read_file(t / "down/moveme.txt"), "move me");
  EXPECT_FALSE(std::filesystem::exists(nginx.files() + "/fx/moveme.txt"));
  const auto tree = start("move", {"ovk://nginx/fx"}, t / "down");
  EXPECT_EQ(wait_done(tree), done_ok(tree));
  EXPECT_EQ(read_file(t / "down/fx/sub/big.bin"), big);
  EXPECT_FALSE(std::filesystem::exists(nginx.files() + "/fx"));
}

}  // namespace

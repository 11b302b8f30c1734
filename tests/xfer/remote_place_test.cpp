// The one remote interface, held to one contract by every implementation against its
// real server on loopback: s3rver (S3), Apache mod_dav and lighttpd mod_webdav (WebDAV),
// vsftpd and pyftpdlib with explicit TLS (FTP) and sshd (SFTP).
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/place.hpp"
#include "remote_servers.hpp"
#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/storage_place.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_file;
using testing_support::TempDir;

namespace {

class Places : public testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    s3_ = new xfer_test::S3Server(*dir_ / "s3/data");
    dav_ = new xfer_test::DavServer();
    lighttpd_ = new xfer_test::DavServer(xfer_test::DavServer::Kind::lighttpd);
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
    } else if (kind == "webdav" || kind == "lighttpd") {
      const xfer_test::DavServer& dav = kind == "webdav" ? *dav_ : *lighttpd_;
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

// What a read says it opened is the version a stat tells, for a file one read takes whole
// and for one of several reads: a move deletes its source only while the two agree.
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
    auto seen = place->stat(path(name));
    ASSERT_TRUE(seen && seen->has_value());
    EXPECT_EQ((*source)->version(), (*seen)->version);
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

INSTANTIATE_TEST_SUITE_P(Kinds, Places, testing::Values("s3", "webdav", "lighttpd", "ftp", "pyftpdlib", "sftp"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

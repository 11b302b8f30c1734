// The FTP client on loopback against two servers with a test CA: vsftpd (explicit TLS
// required for the login and on every data connection, TLS session reuse on the data
// channel, no MLSD, so listings take the LIST path) and pyftpdlib (MLSD). Listings,
// walks, ranged reads, uploads closed or aborted, an absolute root, and servers that must
// be refused.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "servers.hpp"
#include "storage/ftp_client.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/settings.hpp"
#include "storage/storage_place.hpp"
#include "support/temp_dir.hpp"

namespace {

using storage::Mode;
using storage_test::FtpServer;
namespace fsys = std::filesystem;

std::shared_ptr<storage::FtpClient> client_for(const FtpServer& server, const std::string& root = "") {
  storage::FtpSettings s;
  s.endpoint = "ftps://127.0.0.1:" + std::to_string(server.port);
  s.user = server.user;
  s.password = server.password;
  s.root = root;
  s.bounds = {5, 5};
  auto c = storage::FtpClient::create(s);
  EXPECT_TRUE(c) << c.error();
  return c ? *c : nullptr;
}

std::vector<std::string> names(const std::vector<storage::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view word) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(word); }));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A file's modification time set to a fixed instant, as the server reports it back.
void set_mtime(const std::string& path, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class Ftp : public testing::TestWithParam<FtpServer::Kind> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    ca_ = new storage_test::TestCa(storage_test::make_test_ca(dir_->path(), "good"));
    env_ = new storage_test::ScopedEnv("SSL_CERT_FILE", ca_->ca_cert);
    vsftpd_ = storage_test::start_vsftpd(dir_->path(), "vsftpd", ca_).release();
    pyftpdlib_ = storage_test::start_pyftpdlib(dir_->path(), "pyftpdlib", *ca_).release();
  }
  static void TearDownTestSuite() {
    delete vsftpd_;
    delete pyftpdlib_;
    delete env_;
    delete ca_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(server().port, 0) << storage_test::read_text(*dir_ / "vsftpd.out")
                                << storage_test::read_text(*dir_ / "pyftpdlib.out");
  }
  static const FtpServer& server() { return GetParam() == FtpServer::Kind::vsftpd ? *vsftpd_ : *pyftpdlib_; }
  // Makes a tree on the server's disk that its sessions may change.
  static void prepare(const std::string& path) {
    fsys::create_directories(path);
    if (GetParam() == FtpServer::Kind::vsftpd) storage_test::give_to_ftp_account(path);
  }
  static void put(storage::Client& c, const std::string& path, const std::string& body) {
    auto w = c.writer(path);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(body));
    auto s = (*w)->close();
    ASSERT_TRUE(s) << s.error();
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline storage_test::TestCa* ca_ = nullptr;
  static inline storage_test::ScopedEnv* env_ = nullptr;
  static inline FtpServer* vsftpd_ = nullptr;
  static inline FtpServer* pyftpdlib_ = nullptr;
};

TEST_P(Ftp, ListingsWalksReadsAndFolders) {
  auto c = client_for(server(), server().prefix + "t1");
  {
    auto st = c->make_folder("sub/deeper");
    ASSERT_TRUE(st) << st.error();
  }
  put(*c, "a file.txt", std::string(50, 'a'));
  put(*c, "sub/b.txt", "bee");
  put(*c, "sub/deeper/c.txt", "sea");
  put(*c, "Été.txt", "é");

  auto top = c->list("", false);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(names(*top), (std::vector<std::string>{"a file.txt", "sub/", "Été.txt"}));
  for (const auto& e : *top)
    if (e.name == "a file.txt") {
      EXPECT_EQ(e.path, "a file.txt");
      EXPECT_EQ(e.meta.mode, Mode::file);
      EXPECT_EQ(e.meta.content_length, 50u);
      EXPECT_TRUE(e.meta.last_modified);
    } else if (e.name == "sub/") {
      EXPECT_EQ(e.meta.mode, Mode::folder);
    }
  // One level below the root: paths carry the folder, the folder itself is not listed.
  auto second = c->list("sub/", false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(names(*second), (std::vector<std::string>{"b.txt", "deeper/"}));
  for (const auto& e : *second) EXPECT_EQ(e.path, "sub/" + e.name);

  auto all = c->list("", true);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> paths;
  for (const auto& e : *all) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a file.txt", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt",
                                             "Été.txt"}));

  auto m = c->stat("a file.txt");
  ASSERT_TRUE(m) << m.error();
  // A SIZE answer (some servers give one for a folder) leaves what the name is open.
  EXPECT_EQ(m->mode, Mode::unknown);
  EXPECT_EQ(m->content_length, 50u);
  auto folder = c->stat("sub/");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->mode, Mode::folder);
  EXPECT_FALSE(c->stat("nothing.txt"));

  struct Range {
    const char* path;
    std::uint64_t start, end;
    std::string want;
  };
  const Range ranges[] = {
      {"a file.txt", 10, 50, std::string(40, 'a')},
      {"a file.txt", 10, 110, std::string(40, 'a')},  // past the end: what there is
      {"a file.txt", 0, 50, std::string(50, 'a')},
      {"sub/b.txt", 1, 2, "e"},
      {"sub/deeper/c.txt", 2, 3, "a"},
  };
  for (const Range& r : ranges) {
    auto bytes = c->read(r.path, r.start, r.end);
    ASSERT_TRUE(bytes) << r.path << " " << r.start << ": " << bytes.error();
    EXPECT_EQ(*bytes, r.want) << r.path << " " << r.start << "-" << r.end;
  }
  EXPECT_FALSE(c->read("nothing.txt", 0, 10));

  {
    auto st = c->remove("a file.txt");
    ASSERT_TRUE(st) << st.error();
  }
  auto gone = c->remove_all("sub/");
  ASSERT_TRUE(gone) << gone.error();
  auto left = c->list("", false);
  ASSERT_TRUE(left);
  EXPECT_EQ(names(*left), (std::vector<std::string>{"Été.txt"}));
  EXPECT_FALSE(fsys::exists(server().root + "/t1/sub"));
}

// vsftpd resumes each TLS 1.3 session once and requires every data channel to resume one:
// uploads one after another on one client, and a listing after them, must all get through.
TEST_P(Ftp, UploadsInARowAndAListingAfterThem) {
  auto c = client_for(server(), server().prefix + "t4");
  prepare(server().root + "/t4");
  for (int i = 0; i < 4; ++i) put(*c, "f" + std::to_string(i), std::string(1000 + i, 'u'));
  auto entries = c->list("", false);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
  for (const auto& e : *entries) EXPECT_EQ(e.meta.content_length, 1000u + (e.name[1] - '0')) << e.name;
}

TEST_P(Ftp, ListingsTakeMlsdWhereTheServerHasItElseList) {
  std::string root = server().root + "/t3";
  prepare(root + "/d");
  testing_support::write_file(root + "/file one.txt", std::string(1234, 'f'));
  // Old enough that a Unix listing shows the year instead of the time.
  set_mtime(root + "/file one.txt", 1577934245);  // 2020-01-02T03:04:05Z
  auto c = client_for(server(), server().prefix + "t3");
  std::size_t before = storage_test::received_commands(server()).size();
  for (int round = 0; round < 2; ++round) {
    auto entries = c->list("", false);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(names(*entries), (std::vector<std::string>{"d/", "file one.txt"}));
    for (const auto& e : *entries)
      if (e.name == "file one.txt") {
        EXPECT_EQ(e.meta.mode, Mode::file);
        EXPECT_EQ(e.meta.content_length, 1234u);
        ASSERT_TRUE(e.meta.last_modified);
        // MLSD gives the second; a Unix listing of an old file only the day.
        std::int64_t exact = GetParam() == FtpServer::Kind::pyftpdlib ? 1577934245 : 1577923200;
        EXPECT_EQ(e.meta.last_modified->seconds, exact);
      } else {
        EXPECT_EQ(e.meta.mode, Mode::folder);
      }
  }
  auto all = storage_test::received_commands(server());
  std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  if (GetParam() == FtpServer::Kind::pyftpdlib) {
    EXPECT_EQ(count_starting(sent, "MLSD"), 2u) << joined(sent);
    EXPECT_EQ(count_starting(sent, "LIST"), 0u) << joined(sent);
  } else {
    // vsftpd has no MLSD: tried once, then the client remembers and lists with LIST.
    EXPECT_EQ(count_starting(sent, "MLSD"), 1u) << joined(sent);
    EXPECT_EQ(count_starting(sent, "LIST"), 2u) << joined(sent);
  }
}

TEST_P(Ftp, CloseRenamesIntoPlaceAndAbortLeavesNothing) {
  auto c = client_for(server(), server().prefix + "t2");
  {
    auto st = c->make_folder("up");
    ASSERT_TRUE(st) << st.error();
  }
  std::string up = server().root + "/t2/up";
  auto on_disk = [&] {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(up)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    auto w = c->writer("up/kept.bin");
    ASSERT_TRUE(w);
    std::string chunk(256 << 10, 'k');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE((*w)->write(chunk));
    // Nothing under the final name until the upload is closed.
    EXPECT_FALSE(fsys::exists(up + "/kept.bin"));
    auto s = (*w)->close();
    ASSERT_TRUE(s) << s.error();
  }
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"kept.bin"}));
  EXPECT_EQ(fsys::file_size(up + "/kept.bin"), 8u * (256 << 10));

  // An aborted upload, new or over an existing file, leaves no temporary and keeps the
  // old file as it was; one dropped without close counts as aborted.
  {
    auto w = c->writer("up/aborted.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string(300 << 10, 'x')));
    auto s = (*w)->abort();
    ASSERT_TRUE(s) << s.error();
  }
  {
    auto w = c->writer("up/kept.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string(300 << 10, 'y')));
    auto s = (*w)->abort();
    ASSERT_TRUE(s) << s.error();
  }
  {
    auto w = c->writer("up/kept.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string(100 << 10, 'z')));
  }
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"kept.bin"}));
  EXPECT_EQ(testing_support::read_file(up + "/kept.bin"), std::string(8u * (256 << 10), 'k'));

  // Closing over an existing file replaces it.
  put(*c, "up/kept.bin", "new body");
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"kept.bin"}));
  EXPECT_EQ(testing_support::read_file(up + "/kept.bin"), "new body");
}

// The upload is written under a hidden temporary name; its failure names the file asked
// for all the same.
TEST_P(Ftp, AFailedUploadNamesTheFileAskedFor) {
  prepare(server().root + "/t6");
  auto c = client_for(server(), server().prefix + "t6");
  auto w = c->writer("absent/x.bin");
  ASSERT_TRUE(w) << w.error();
  base::Status s = (*w)->write(std::string(64 << 10, 'x'));
  if (s) s = (*w)->close();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text.starts_with("absent/x.bin: ")) << s.error();
}

TEST_P(Ftp, AbsoluteRootStaysAbsolute) {
  std::string inner = server().root + "/abs/inner";
  prepare(inner);
  testing_support::write_file(inner + "/f.txt", "abc");
  // The login folder is "/", so the relative path names the same place; the client must
  // still ask for the absolute one, never for a path below the folder it happens to be in.
  auto c = client_for(server(), "/" + server().prefix + "abs/inner");
  auto entries = c->list("", false);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"f.txt"}));
  auto bytes = c->read("f.txt", 1, 3);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "bc");
  auto sent = storage_test::received_commands(server());
  EXPECT_GE(count_starting(sent, "CWD /" + server().prefix + "abs/inner"), 1u) << joined(sent);
  EXPECT_EQ(count_starting(sent, "CWD " + server().prefix + "abs"), 0u) << joined(sent);
}

TEST_P(Ftp, ServerCertificateFromAnotherCaIsRefused) {
  auto other = storage_test::make_test_ca(dir_->path(), "other");
  storage_test::ScopedEnv wrong("SSL_CERT_FILE", other.ca_cert);
  auto c = client_for(server());
  std::size_t before = storage_test::received_commands(server()).size();
  auto r = c->list("", false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error();
  auto all = storage_test::received_commands(server());
  std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(count_starting(sent, "USER"), 0u) << joined(sent);
  EXPECT_EQ(count_starting(sent, "PASS"), 0u) << joined(sent);
}

// A file is read in one RETR from start to end, whatever its size (whole MiB included),
// and comes out byte for byte: no resumed ranges, no ABOR, and the end checked on the
// control connection.
TEST_P(Ftp, WholeFilesOfAnySizeAreReadInOneRetr) {
  const std::string root = server().root + "/whole";
  prepare(root);
  const std::size_t sizes[] = {0, 1 << 20, 4 << 20, (4 << 20) + 1, 128 << 20};
  auto c = client_for(server(), server().prefix + "whole");
  const remote::Shared place = storage::make_place(c);
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    const std::string name = std::to_string(size) + ".bin";
    testing_support::write_file(root + "/" + name, body);
    const std::size_t before = storage_test::received_commands(server()).size();
    auto source = place->open_read(name);
    ASSERT_TRUE(source) << source.error();
    std::string got, buffer(1 << 20, '\0');
    for (;;) {
      auto n = (*source)->read(buffer);
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      got.append(buffer.data(), *n);
    }
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == body) << "the bytes differ";
    auto all = storage_test::received_commands(server());
    std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(count_starting(sent, "RETR"), 1u) << joined(sent);
    // "REST 0" only ends a stat on the control connection.
    EXPECT_EQ(count_starting(sent, "REST"), count_starting(sent, "REST 0")) << joined(sent);
    EXPECT_EQ(count_starting(sent, "ABOR"), 0u) << joined(sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Ftp, testing::Values(FtpServer::Kind::vsftpd, FtpServer::Kind::pyftpdlib),
                         [](const testing::TestParamInfo<FtpServer::Kind>& p) {
                           return p.param == FtpServer::Kind::vsftpd ? "vsftpd" : "pyftpdlib";
                         });

TEST(FtpPlainServer, RefusedBeforeTheUserName) {
  testing_support::TempDir dir;
  auto s = storage_test::start_vsftpd(dir.path(), "plain", nullptr);
  ASSERT_NE(s->port, 0) << storage_test::read_text(dir / "plain.out");
  auto c = client_for(*s);
  auto r = c->list("", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "127.0.0.1:" + std::to_string(s->port) + ": the server does not offer TLS, and plain FTP is not used");
  auto sent = storage_test::received_commands(*s);
  EXPECT_EQ(count_starting(sent, "AUTH TLS"), 1u) << joined(sent);
  EXPECT_EQ(count_starting(sent, "USER"), 0u) << joined(sent);
  EXPECT_EQ(count_starting(sent, "PASS"), 0u) << joined(sent);
}

TEST(FtpSettings, HostsAndAddressesRefusedBeforeAnyRequest) {
  struct Row {
    const char* endpoint;
    const char* message;
  };
  const Row rows[] = {
      {"ftps://bad host:21", "bad host: not a valid host name"},
      {"ftps://-oProxy:21", "-oProxy: not a valid host name"},
      {"ftps://user@evil:21", "user@evil: not a valid host name"},
      {"ftps://a/b:21", "a/b: not a valid host name"},
      {"ftp://127.0.0.1:21", "An FTP connection needs an address of the form ftps://host:port"},
  };
  for (const Row& row : rows) {
    storage::FtpSettings s;
    s.endpoint = row.endpoint;
    auto c = storage::FtpClient::create(s);
    ASSERT_FALSE(c) << row.endpoint;
    EXPECT_EQ(c.error(), row.message);
  }
  storage::FtpSettings ok;
  ok.endpoint = "ftps://[::1]:2121";
  EXPECT_TRUE(storage::FtpClient::create(ok));
}

// A server whose MLSD answer never ends: the listing fails at the answer bound, naming the
// folder, and the memory it took stays near that bound (unbounded, it passed gigabytes).
TEST(FtpListingBounds, AnEndlessListingFailsAtTheAnswerBound) {
  testing_support::TempDir dir;
  const storage_test::TestCa ca = storage_test::make_test_ca(dir.path(), "hostile");
  const storage_test::ScopedEnv env("SSL_CERT_FILE", ca.ca_cert);
  auto server = storage_test::start_pyftpdlib(dir.path(), "endless", ca, {"--endless-listing"});
  storage::ListingBounds b;
  b.answer_bytes = 8 << 20;
  storage::set_listing_bounds(b);
  struct Restore {
    ~Restore() { storage::set_listing_bounds(storage::ListingBounds{}); }
  } restore;
  auto c = client_for(*server);
  ASSERT_TRUE(c);
  auto peak = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1L;
  };
  const long before = peak();
  auto listed = c->list("", false);
  const long grown_kib = peak() - before;
  ASSERT_FALSE(listed) << listed->size() << " entries";
  EXPECT_EQ(listed.error(), "/: the server's listing is larger than 8 MiB");
  EXPECT_LT(grown_kib, 128 * 1024) << "peak resident size grew by " << grown_kib << " KiB";
}

}  // namespace

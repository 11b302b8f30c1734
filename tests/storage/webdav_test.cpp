// The WebDAV client against Apache's mod_dav on loopback, with Basic authentication
// from an htpasswd file and the served folder in a temporary directory.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ranged_open_check.hpp"
#include "servers.hpp"
#include "storage/settings.hpp"
#include "storage/webdav_client.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"

namespace {

using storage::Mode;
namespace fsys = std::filesystem;

std::vector<std::string> names(const std::vector<storage::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

class Webdav : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    const std::string d = dir_->path();
    fsys::create_directories(d + "/www/dav");
    fsys::create_directories(d + "/run");
    int status = 0;
    std::string out =
        testing_support::run_capture("htpasswd -b -c " + d + "/htpasswd alice 'open sesame' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    port_ = storage_test::free_port();
    const std::string mods = "/usr/lib/apache2/modules/";
    std::string conf;
    for (const char* m :
         {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "dav", "dav_fs"})
      conf += "LoadModule " + std::string(m) + "_module " + mods + "mod_" + m + ".so\n";
    conf += "ServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) + "\n";
    conf += "PidFile " + d + "/run/httpd.pid\nDefaultRuntimeDir " + d + "/run\nMutex file:" + d + "/run default\n";
    conf += "ErrorLog " + d + "/error.log\nLogLevel warn\nDocumentRoot " + d + "/www\n";
    conf += "DAVLockDB " + d + "/run/davlock\n";
    if (geteuid() == 0) {
      // Apache drops to an unprivileged account, which must own what it serves.
      conf += "User nobody\nGroup nogroup\n";
      struct passwd* pw = getpwnam("nobody");
      struct group* gr = getgrnam("nogroup");
      if (pw && gr) {
        for (const auto& p : fsys::recursive_directory_iterator(d))
          (void)chown(p.path().c_str(), pw->pw_uid, gr->gr_gid);
        (void)chown(d.c_str(), pw->pw_uid, gr->gr_gid);
      }
    }
    conf += "<Directory " + d + "/www/dav>\n  DAV On\n  AuthType Basic\n  AuthName \"test\"\n  AuthUserFile " + d +
            "/htpasswd\n  Require valid-user\n</Directory>\n";
    testing_support::write_file(d + "/httpd.conf", conf);
    server_ =
        new storage_test::Process({"/usr/sbin/apache2", "-f", d + "/httpd.conf", "-DFOREGROUND"}, d + "/apache.out");
    ASSERT_TRUE(storage_test::wait_for_port(port_, *server_))
        << storage_test::read_text(d + "/apache.out") << storage_test::read_text(d + "/error.log");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  static std::shared_ptr<storage::WebdavClient> client(const std::string& root,
                                                       const std::string& password = "open sesame") {
    storage::WebdavSettings s;
    s.endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/dav";
    s.user = "alice";
    s.password = password;
    s.root = root;
    s.bounds = {5, 10};
    if (!root.empty()) {
      auto top = storage::WebdavClient::create({s.endpoint, s.user, s.password, "", s.bounds});
      EXPECT_TRUE(top && (*top)->make_folder(root));
    }
    auto c = storage::WebdavClient::create(s);
    EXPECT_TRUE(c) << c.error();
    return *c;
  }
  static void put(storage::Client& c, const std::string& path, const std::string& body) {
    auto w = c.writer(path);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(body));
    auto s = (*w)->close();
    ASSERT_TRUE(s) << path << ": " << s.error();
  }
  static std::string served(const std::string& rel) { return dir_->path() + "/www/dav/" + rel; }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline storage_test::Process* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(Webdav, EncodedAndUtf8NamesAndTheRecursiveWalk) {
  auto c = client("names");
  ASSERT_TRUE(c->make_folder("Été 2024"));
  ASSERT_TRUE(c->make_folder("Été 2024/inner #1"));
  put(*c, "a b+c%d.txt", "hello world");
  put(*c, "Été 2024/naïve ?.txt", "x");
  put(*c, "Été 2024/inner #1/deep.bin", std::string(3000, 'q'));
  EXPECT_TRUE(fsys::exists(served("names/Été 2024/naïve ?.txt")));

  auto top = c->list("", false);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(names(*top), (std::vector<std::string>{"a b+c%d.txt", "Été 2024/"}));
  for (const auto& e : *top)
    if (e.meta.mode == Mode::file) {
      EXPECT_EQ(e.meta.content_length, 11u);
      EXPECT_TRUE(e.meta.last_modified);
    }
  auto inner = c->list("Été 2024/", false);
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(names(*inner), (std::vector<std::string>{"inner #1/", "naïve ?.txt"}));

  auto all = c->list("", true);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  for (const auto& e : *all) {
    paths.push_back(e.path);
    if (e.meta.mode == Mode::file) bytes += e.meta.content_length.value_or(0);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a b+c%d.txt", "Été 2024/", "Été 2024/inner #1/",
                                             "Été 2024/inner #1/deep.bin", "Été 2024/naïve ?.txt"}));
  EXPECT_EQ(bytes, 11u + 1u + 3000u);

  auto m = c->stat("Été 2024/inner #1/deep.bin");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->mode, Mode::file);
  EXPECT_EQ(m->content_length, 3000u);
  auto f = c->stat("Été 2024");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->mode, Mode::folder);
  EXPECT_FALSE(c->stat("missing"));
}

TEST_F(Webdav, RangedReads) {
  auto c = client("ranges");
  std::string body;
  for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
  put(*c, "r.txt", body);
  auto part = c->read("r.txt", 100, 150);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(*part, body.substr(100, 50));
  auto end = c->read("r.txt", 990, 2000);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, body.substr(990));
  auto beyond = c->read("r.txt", 1000, 1010);
  ASSERT_TRUE(beyond) << beyond.error();
  EXPECT_TRUE(beyond->empty());
}

TEST_F(Webdav, WritesCloseOrAbortAndDeletes) {
  auto c = client("writes");
  ASSERT_TRUE(c->make_folder("f/g"));
  put(*c, "f/g/one.txt", "1");
  {
    auto w = c->writer("f/aborted.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string(200 << 10, 'a')));
    ASSERT_TRUE((*w)->abort());
  }
  {
    auto w = c->writer("f/dropped.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string("d")));
  }
  // The server removes its own spool file of a cut-off upload once it has noticed the cut,
  // which may come a moment after our abort returned: wait a bounded while for that.
  std::vector<std::string> on_disk;
  (void)testing_support::poll_until(
      [&] {
        on_disk.clear();
        for (const auto& e : fsys::directory_iterator(served("writes/f"))) on_disk.push_back(e.path().filename());
        return std::none_of(on_disk.begin(), on_disk.end(),
                            [](const std::string& n) { return n.starts_with(".davfs.tmp"); });
      },
      testing_support::kStepLimit, std::chrono::milliseconds(50));
  EXPECT_EQ(on_disk, (std::vector<std::string>{"g"}));
  ASSERT_TRUE(c->make_folder("f/g")) << "an existing folder is fine";
  ASSERT_TRUE(c->remove("f/g/one.txt"));
  EXPECT_FALSE(fsys::exists(served("writes/f/g/one.txt")));
  put(*c, "f/g/two.txt", "2");
  ASSERT_TRUE(c->remove_all("f/"));
  EXPECT_FALSE(fsys::exists(served("writes/f")));
}

TEST_F(Webdav, WrongPasswordIsReportedWithoutIt) {
  auto c = client("", "not the password");
  auto r = c->list("", false);
  ASSERT_FALSE(r);
  // The refusal names the server that refused, not the folder that was asked for.
  EXPECT_EQ(r.error(), "127.0.0.1:" + std::to_string(port_) + ": authentication failed (HTTP 401)");
  EXPECT_EQ(r.error().text.find("not the password"), std::string::npos);
}

}  // namespace

// A copy writes at most 1 MiB at a time. A body up to 1 MiB goes in one request with its
// length at close, a larger one streams; either lands whole under its name with no
// temporary beside it. An aborted one leaves nothing, whether anything was sent or not.
TEST_F(Webdav, UploadsOfEverySizeLandWholeOrNotAtAll) {
  auto c = client("sizes");
  const std::size_t sizes[] = {0, 1, 4096, 1 << 20, (1 << 20) + 1, (3 << 20) + 5};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
    const std::string name = "f" + std::to_string(size);
    auto w = c->fresh_writer(name);
    ASSERT_TRUE(w) << w.error();
    for (std::size_t at = 0; at < size; at += 1 << 20)
      ASSERT_TRUE((*w)->write(std::string_view(body).substr(at, 1 << 20)));
    auto closed = (*w)->close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(testing_support::read_file(served("sizes/" + name)), body);

    auto dropped = c->fresh_writer("dropped");
    ASSERT_TRUE(dropped) << dropped.error();
    for (std::size_t at = 0; at < size; at += 1 << 20)
      ASSERT_TRUE((*dropped)->write(std::string_view(body).substr(at, 1 << 20)));
    ASSERT_TRUE((*dropped)->abort());
  }
  std::vector<std::string> on_disk;
  // A cut-off upload's spool file goes a moment after the server noticed the cut.
  (void)testing_support::poll_until(
      [&] {
        on_disk.clear();
        for (const auto& e : fsys::directory_iterator(served("sizes"))) on_disk.push_back(e.path().filename());
        std::sort(on_disk.begin(), on_disk.end());
        return on_disk.size() == std::size(sizes);
      },
      testing_support::kStepLimit, std::chrono::milliseconds(50));
  EXPECT_EQ(on_disk, (std::vector<std::string>{"f0", "f1", "f1048576", "f1048577", "f3145733", "f4096"}));
}

// A first ranged read tells what a stat would (ranged_open_check.hpp).
TEST_F(Webdav, AFirstRangedReadTellsTheVersionAStatWould) {
  auto c = client("opening");
  const std::string big((3 << 20) + 11, 'b');
  put(*c, "small.txt", "tiny");
  put(*c, "big.bin", big);
  put(*c, "empty", "");
  ASSERT_TRUE(c->make_folder("sub"));
  storage_test::expect_first_range_tells_version(*c, big);
}

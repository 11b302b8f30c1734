// The ovk:// path functions, the SFTP request paths, and what each kind of connection
// hands the object-storage layer.
#include "conn/remote_path.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "base/path_kinds.hpp"
#include "conn/storage_settings.hpp"
#include "conn/valid_host.hpp"
#include "sftp/sftp_paths.hpp"

using conn::RemotePath;

TEST(RemotePath, SplitJoinParent) {
  EXPECT_TRUE(base::is_remote("ovk://nas/a"));
  for (const char* p : {"OVK://nas/a", "/Volumes/x", "ovk:/nas"}) EXPECT_FALSE(base::is_remote(p)) << p;

  // split takes the host up to the first slash and keeps everything after that slash as the rest,
  // including further leading slashes and a trailing slash. An empty host is allowed, and a path
  // without the scheme gives no value.
  const struct {
    const char* path;
    std::optional<RemotePath> parts;
  } splits[] = {
      {"ovk://nas", RemotePath{"nas", ""}},
      {"ovk://nas/", RemotePath{"nas", ""}},
      {"ovk://nas/a/b/", RemotePath{"nas", "a/b/"}},
      {"ovk://nas//a", RemotePath{"nas", "/a"}},
      {"ovk:///a", RemotePath{"", "a"}},
      {"ovk://", RemotePath{"", ""}},
      {"/Users/x", std::nullopt},
  };
  for (const auto& c : splits) EXPECT_EQ(conn::split(c.path), c.parts) << c.path;

  // join drops a leading slash from the rest and keeps a trailing one, so an empty rest gives the
  // root with a slash.
  EXPECT_EQ(conn::join("nas", ""), "ovk://nas/");
  EXPECT_EQ(conn::join("nas", "/a/b"), "ovk://nas/a/b");
  EXPECT_EQ(conn::join("nas", "a/b/"), "ovk://nas/a/b/");

  const struct {
    const char* path;
    std::optional<std::string> parent;
  } parents[] = {
      {"ovk://nas/a/b", "ovk://nas/a/"}, {"ovk://nas/a/b/", "ovk://nas/a/"},  {"ovk://nas/a", "ovk://nas/"},
      {"ovk://nas/a///", "ovk://nas/"},  {"ovk://nas/a//b", "ovk://nas/a//"}, {"ovk://nas//a", "ovk://nas/"},
      {"ovk://nas/", std::nullopt},      {"ovk://nas", std::nullopt},         {"ovk://nas//", std::nullopt},
      {"/local/a", std::nullopt},
  };
  for (const auto& c : parents) EXPECT_EQ(conn::parent(c.path), c.parent) << c.path;
}

// sftp::abs gives "." when both root and rest are empty or "/". Under such a root the rest becomes
// relative without its leading slash. Any other root loses its trailing slash and is joined to the
// rest with one slash, and the rest keeps its trailing slash. A relative root stays relative.
TEST(RemotePath, SftpRequestPathsAndKeyFiles) {
  const struct {
    const char *root, *rest, *path;
  } cases[] = {
      {"", "", "."},
      {"/", "", "."},
      {"", "docs/a.txt", "docs/a.txt"},
      {"/", "/docs/a.txt", "docs/a.txt"},
      {"/srv/data/", "", "/srv/data"},
      {"/srv/data", "/x/y/", "/srv/data/x/y/"},
      {"work", "x", "work/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(sftp::abs(c.root, c.rest), c.path) << c.root << " + " << c.rest;

  // HOME is saved because the cases below change it and finally unset it.
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", "/Users/me/", 1);
  EXPECT_EQ(sftp::expand_tilde("~/.ssh/id_ed25519"), "/Users/me/.ssh/id_ed25519");
  // Only a "~/" prefix is expanded; a bare "~" and the "~user" form come back unchanged.
  EXPECT_EQ(sftp::expand_tilde("~"), "~");
  EXPECT_EQ(sftp::expand_tilde("/keys/k"), "/keys/k");
  EXPECT_EQ(sftp::expand_tilde("~other/k"), "~other/k");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(sftp::expand_tilde("~/k"), "/k");
  ::unsetenv("HOME");
  // Without HOME the path is left as it was.
  EXPECT_EQ(sftp::expand_tilde("~/k"), "~/k");
  // If HOME was unset at the start, it is left unset after the test.
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

// Accepted: plain names, a trailing dot, IPv4, and IPv6 both bare and in brackets. Refused: empty
// names, a leading dash, URL or user syntax, whitespace, unbalanced or non-address brackets, empty
// labels, and control characters.
TEST(RemotePath, HostNames) {
  for (const char* h : {"nas", "nas.local", "files.example.org.", "192.168.1.20", "::1", "[::1]", "fe80::1", "my_host"})
    EXPECT_TRUE(conn::valid_host(h)) << h;
  for (const char* h : {"", "-oProxyCommand=x", "user@host", "host/path", "host?q", "host#f", "a b", "a\tb", "a\nb",
                        "[::1", "[nas]", "a..b", "x\x7f"})
    EXPECT_FALSE(conn::valid_host(h)) << h;
}

namespace {

// Only id, name and kind are set here; every other field keeps the Connection default.
conn::Connection record(std::string kind) {
  conn::Connection c;
  c.id = "c1";
  c.name = "C1";
  c.kind = std::move(kind);
  return c;
}

}  // namespace

TEST(StorageSettings, EachKindSetsWhatItUses) {
  auto ftp = record("ftp");
  ftp.host = "h";
  // With no port set, FTP uses port 21 and the scheme ftps. The secret passes straight through as
  // the password, and the user stays empty.
  auto s = conn::storage_settings(ftp, "pw");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(std::get<storage::FtpSettings>(*s).endpoint, "ftps://h:21");
  EXPECT_EQ(std::get<storage::FtpSettings>(*s).password, "pw");
  EXPECT_EQ(std::get<storage::FtpSettings>(*s).user, "");
  ftp.port = 2121;
  // An IPv6 host is put in brackets in the endpoint, and the root is passed through.
  ftp.host = "::1";
  ftp.root = "/pub";
  s = conn::storage_settings(ftp, "");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(std::get<storage::FtpSettings>(*s).endpoint, "ftps://[::1]:2121");
  EXPECT_EQ(std::get<storage::FtpSettings>(*s).root, "/pub");
  // Each bad host fails with its own text followed by ": not a valid host name".
  for (const char* bad : {"", "evil.example/x?", "user@h", "-x", "h h"}) {
    ftp.host = bad;
    EXPECT_EQ(conn::storage_settings(ftp, "pw").error(), std::string(bad) + ": not a valid host name");
  }

  auto s3 = record("s3");
  s3.bucket = "b";
  // Without a user no keys are set, so the stored secret goes unused.
  auto s3s = conn::storage_settings(s3, "stored secret");
  ASSERT_TRUE(s3s);
  const auto& unsigned_s3 = std::get<storage::S3Settings>(*s3s);
  EXPECT_EQ(unsigned_s3.bucket, "b");
  EXPECT_EQ(unsigned_s3.access_key_id, "");
  EXPECT_EQ(unsigned_s3.secret_access_key, "");  // no user: the secret is not used
  // Once a user is set, it becomes the access key id and the stored secret becomes the secret
  // access key.
  s3.user = "AKID";
  s3.region = "eu-west-1";
  s3.endpoint = "http://127.0.0.1:9000";
  s3.root = "photos";
  s3s = conn::storage_settings(s3, "stored secret");
  const auto& signed_s3 = std::get<storage::S3Settings>(*s3s);
  EXPECT_EQ(signed_s3.access_key_id, "AKID");
  EXPECT_EQ(signed_s3.secret_access_key, "stored secret");
  EXPECT_EQ(signed_s3.region, "eu-west-1");
  EXPECT_EQ(signed_s3.endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(signed_s3.root, "photos");

  auto dav = record("webdav");
  dav.endpoint = "https://dav.example/remote.php/";
  auto davs = conn::storage_settings(dav, "pw");
  // The WebDAV endpoint is passed through unchanged, and the password is set only when a user is
  // given.
  EXPECT_EQ(std::get<storage::WebdavSettings>(*davs).endpoint, dav.endpoint);
  EXPECT_EQ(std::get<storage::WebdavSettings>(*davs).user, "");
  EXPECT_EQ(std::get<storage::WebdavSettings>(*davs).password, "");
  dav.user = "me";
  davs = conn::storage_settings(dav, "pw");
  EXPECT_EQ(std::get<storage::WebdavSettings>(*davs).password, "pw");

  // Kinds are matched case-sensitively, and "mount" has no storage settings.
  for (const char* kind : {"SFTP", "mount", "", "S3"}) {
    EXPECT_EQ(conn::storage_settings(record(kind), "").error(), std::string("Unknown connection type: ") + kind);
  }
}

// Share mounts over a fake session: addresses, share matching, the kernel table, the
// order of checks in ensure_mounted, redaction, and the three commands through the
// real command table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conn/conn_fixture.hpp"
#include "mounts/ensure_mounted.hpp"
#include "mounts/location.hpp"
#include "mounts/mountinfo.hpp"
#include "mounts/redact.hpp"
#include "mounts/share_match.hpp"
#include "platform/fake_mounts.hpp"

using nlohmann::json;
using platform::MountFailure;
using testing_support::FakeMounts;

namespace {

struct LocationRow {
  const char* kind;
  const char* host;
  const char* share;
  const char* user;
  const char* want;  // the address, or "error: <message>"
};

class Location : public ::testing::TestWithParam<LocationRow> {};

TEST_P(Location, IsBuiltFromParts) {
  const auto& r = GetParam();
  const auto got = mounts::location(r.kind, r.host, r.share, r.user);
  EXPECT_EQ(got ? *got : "error: " + got.error(), r.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Location,
    ::testing::Values(
        LocationRow{"smb", "nas", "photos", "ann", "smb://ann@nas/photos"},
        LocationRow{"smb", "nas", "photos", "", "smb://nas/photos"},
        LocationRow{"smb", "nas", "/photos/2024/", "", "smb://nas/photos/2024"},
        LocationRow{"smb", "nas", "", "ann", "smb://ann@nas/"}, LocationRow{"smb", "nas", "//", "", "smb://nas/"},
        LocationRow{"smb", "nas", "my photos", "a@b:c/d", "smb://a%40b%3Ac%2Fd@nas/my%20photos"},
        LocationRow{"smb", "nas", "x?y#z/w", "", "smb://nas/x%3Fy%23z/w"},
        LocationRow{"smb", "nas", "photos/../admin$", "", "error: photos/../admin$: not a valid share name"},
        LocationRow{"smb", "nas", "./photos", "", "error: ./photos: not a valid share name"},
        LocationRow{"smb", "nas", "..photos", "", "smb://nas/..photos"},
        LocationRow{"smb", "::1", "s", "", "smb://[::1]/s"}, LocationRow{"smb", "[::1]", "s", "", "smb://[::1]/s"},
        LocationRow{"nfs", "filer", "/export/home", "ann", "nfs://filer/export/home"},
        LocationRow{"afp", "mac.local", "Share", "ann", "afp://ann@mac.local/Share"},
        LocationRow{"SMB", "nas", "photos", "", "error: Unknown mount type: SMB"},
        LocationRow{"cifs", "nas", "photos", "", "error: Unknown mount type: cifs"},
        LocationRow{"smb", "evil@nas", "photos", "", "error: evil@nas: not a valid host name"},
        LocationRow{"smb", "nas/x", "photos", "", "error: nas/x: not a valid host name"},
        LocationRow{"smb", "-oProxy", "photos", "", "error: -oProxy: not a valid host name"}));

TEST(Location, NeverHoldsThePasswordOrAnInjectedTarget) {
  // The address has no place for a secret; a share cannot step to another host.
  const auto got = mounts::location("smb", "nas", "@other/share", "ann");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "smb://ann@nas/%40other/share");
}

struct MatchRow {
  const char* source;
  const char* host;
  const char* share;
  bool matches;
};

TEST(MatchesShare, Table) {
  const MatchRow rows[] = {
      {"smb://ann@nas/photos/", "nas", "photos", true},
      {"smb://NAS/Photos/", "nas", "photos", true},
      {"smb://nas/photos/", "NaS", "/PHOTOS/", true},
      {"//ann@nas/photos", "nas", "photos", true},
      {"//nas/photos", "nas", "photos", true},
      {"filer:/export/home", "filer", "/export/home", true},
      {"filer:/export/home", "filer", "export/home/", true},
      {"smb://[::1]/s/", "::1", "s", true},
      {"smb://nas/my%20photos/", "nas", "my photos", true},
      {"//nas/photos-old", "nas", "photos", false},
      {"smb://nas/photos-old/", "nas", "photos", false},
      {"//mynas/photos", "nas", "photos", false},
      {"smb://mynas/photos/", "nas", "photos", false},
      {"//nas/photos", "nas", "", false},
      {"//nas/photos", "", "photos", false},
      {"//nas/", "nas", "", false},
      {"//nas/photos/2024", "nas", "photos", false},
      {"nas photos", "nas", "photos", false},
      {"filer:/export", "filer", "export/home", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(mounts::matches_share(r.source, r.host, r.share), r.matches)
        << r.source << " / " << r.host << " / " << r.share;
  }
}

TEST(ShareBelow, AFolderInsideAMountedShareIsReachedThroughIt) {
  EXPECT_EQ(mounts::share_below("smb://nas/photos/", "nas", "photos/2024/May"), "2024/May");
  EXPECT_EQ(mounts::share_below("smb://nas/Photos/", "nas", "photos/2024"), "2024");
  EXPECT_EQ(mounts::share_below("smb://nas/photos/", "nas", "photos-old/2024"), std::nullopt);
}

TEST(Mountinfo, LinesAreParsedAndEscapesDecoded) {
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 0:40 / /mnt/my\\040photos rw,relatime shared:5 master:1 - cifs //nas/my\\040photos "
      "rw,vers=3.1.1\n"
      "41 22 0:41 / /mnt/tab\\011and\\134slash rw - nfs4 filer:/export/home rw\n"
      "garbage line\n"
      "42 22 0:42 / /mnt/short rw -\n";
  const auto got = mounts::parse_mountinfo(table);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].mount_point, "/mnt/my photos");
  EXPECT_EQ(got[1].type, "cifs");
  EXPECT_EQ(got[1].source, "//nas/my photos");
  EXPECT_EQ(got[2].mount_point, "/mnt/tab\tand\\slash");
  EXPECT_EQ(got[2].type, "nfs4");
  EXPECT_EQ(mounts::decode_octal("a\\04"), "a\\04");
  EXPECT_EQ(mounts::decode_octal("a\\999"), "a\\999");
}

TEST(Redact, ThePasswordLeavesNoForm) {
  EXPECT_EQ(mounts::redact("bad login p@ss:w/rd for smb://ann:p%40ss%3Aw%2Frd@nas", "p@ss:w/rd"),
            "bad login *** for smb://ann:***@nas");
  EXPECT_EQ(mounts::redact("smb://ann:p%40ss@nas", "p@ss").find("p%40ss"), std::string::npos);
  EXPECT_EQ(mounts::redact("smb://ann:p%c3%a9@nas", "pé"), "smb://ann:***@nas");
  EXPECT_EQ(mounts::redact("nothing here", ""), "nothing here");
}

// ensure_mounted's order of checks and its answers, over the fake session.
class EnsureMounted : public ::testing::Test {
 protected:
  Result<mounts::MountState> run(const std::string& kind, const std::string& host, const std::string& share,
                                 const std::string& user = "ann", const std::string& secret = "s3cr:t@") {
    return mounts::ensure_mounted(fake, kind, host, share, user, secret);
  }
  FakeMounts fake;
};

TEST_F(EnsureMounted, RefusesBeforeAnythingIsMounted) {
  const std::pair<std::pair<std::string, std::string>, std::string> rows[] = {
      {{"smb", "   "}, "This mount has no server address"}, {{"bogus", ""}, "This mount has no server address"},
      {{"SMB", "nas"}, "Unknown mount type: SMB"},          {{"", "nas"}, "Unknown mount type: "},
      {{"smb", "nas;rm"}, "nas;rm: not a valid host name"},
  };
  for (const auto& [input, message] : rows) {
    const auto got = run(input.first, input.second, "photos");
    ASSERT_FALSE(got) << input.first;
    EXPECT_EQ(got.error(), message);
  }
  fake.schemes = {"smb"};
  const auto afp = run("afp", "mac", "Share");
  ASSERT_FALSE(afp);
  EXPECT_EQ(afp.error(), "AFP is not available on this system; use SMB");
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(EnsureMounted, AnExistingMountIsReusedWhateverItsUser) {
  fake.shares = {{"smb://nas/photos-old/", "/run/g/old"}, {"smb://NAS/Photos/", "/run/g/photos"}};
  auto got = run("smb", "nas", "photos");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->mount_point, "/run/g/photos");
  got = run("smb", "nas", "/photos/2024/");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->mount_point, "/run/g/photos/2024");

  fake.shares.clear();
  fake.kernel_table = "40 22 0:40 / /mnt/nas\\040photos rw - cifs //nas/photos rw\n";
  got = run("smb", "nas", "photos");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->mount_point, "/mnt/nas photos");
  // Only network file systems count: a local disk's label is not a share.
  fake.kernel_table = "40 22 0:40 / /mnt/x rw - ext4 //nas/photos rw\n";
  got = run("smb", "nas", "photos");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mount_point, "/run/user/0/gvfs/share");
  EXPECT_EQ(fake.calls.size(), 1u);

  fake.calls.clear();
  fake.by_location = {{"smb://ann@nas/docs", "/run/g/docs"}};
  got = run("smb", "nas", "docs");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mount_point, "/run/g/docs");
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(EnsureMounted, MountsWithTheLoginInProcessAndTheLimit) {
  auto got = run("smb", "nas", "photos", "a@b", "p:w");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].location, "smb://a%40b@nas/photos");
  EXPECT_EQ(fake.calls[0].login.user, "a@b");
  EXPECT_EQ(fake.calls[0].login.password, "p:w");
  EXPECT_EQ(fake.calls[0].limit, std::chrono::seconds(60));

  got = run("nfs", "filer", "/export/home", "ann", "pw");
  ASSERT_TRUE(got);
  EXPECT_EQ(fake.calls[1].location, "nfs://filer/export/home");
  EXPECT_EQ(fake.calls[1].login.user, "");
  EXPECT_EQ(fake.calls[1].login.password, "");
}

TEST_F(EnsureMounted, FailuresBecomeMessagesWithoutThePassword) {
  using Kind = MountFailure::Kind;
  const std::pair<MountFailure, std::string> rows[] = {
      {{Kind::timed_out, ""}, "nas: the server did not answer"},
      {{Kind::refused_login, ""}, "Authentication failed. Check the username and password."},
      {{Kind::no_local_path, ""},
       "smb://ann@nas/photos: mounted, but it has no local folder (the gvfs FUSE bridge is not running)"},
      {{Kind::failed, "Failed to mount Windows share: Connection refused"},
       "Failed to mount Windows share: Connection refused"},
      {{Kind::failed, "login s3cr:t@ refused for smb://ann:s3cr%3At%40@nas"},
       "login *** refused for smb://ann:***@nas"},
  };
  for (const auto& [failure, message] : rows) {
    fake.outcome = std::unexpected(failure);
    const auto got = run("smb", "nas", "photos");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), message);
  }
}

// The commands through the real command table, with fake secrets and fake mounts.
class MountCommands : public testing_support::ConnCommands {
 protected:
  MountCommands() { app.state().put<platform::Mounts>(fake); }

  json share(const std::string& id, const std::string& host, const std::string& share_name,
             const std::string& kind = "smb") {
    json r = record(id, id, "mount");
    r["host"] = host;
    r["bucket"] = share_name;
    r["user"] = "ann";
    r["mount_kind"] = kind;
    return r;
  }

  std::shared_ptr<FakeMounts> fake = std::make_shared<FakeMounts>();
};

TEST_F(MountCommands, OpenMountAndTestConnectionAnswerTheFolder) {
  ASSERT_EQ(save(share("nas", "nas", "photos"), json("pw")), "nas");
  fake->outcome = std::string("/run/g/photos");
  EXPECT_EQ(call("open_mount", {{"id", "nas"}}), "\"/run/g/photos\"");
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].login.password, "pw");
  EXPECT_EQ(call("mount_status", {{"id", "nas"}}), "null");  // the fake does not remember mounts

  fake->shares = {{"smb://nas/photos/", "/run/g/photos"}};
  EXPECT_EQ(call("test_connection", {{"id", "nas"}}), "\"Mounted at /run/g/photos.\"");
  EXPECT_EQ(call("mount_status", {{"id", "nas"}}), "\"/run/g/photos\"");
  EXPECT_EQ(fake->calls.size(), 1u);
}

TEST_F(MountCommands, RefusalsAndNulls) {
  ASSERT_EQ(save(record("bucket", "My bucket", "s3")), "bucket");
  ASSERT_EQ(save(share("blank", "  ", "photos")), "blank");
  ASSERT_EQ(save(share("upper", "nas", "photos", "SMB")), "upper");
  EXPECT_EQ(call("open_mount", {{"id", "gone"}}), "error: No connection named gone");
  EXPECT_EQ(call("open_mount", {{"id", "bucket"}}), "error: My bucket is not a mounted volume");
  EXPECT_EQ(call("open_mount", {{"id", "blank"}}), "error: This mount has no server address");
  EXPECT_EQ(call("test_connection", {{"id", "blank"}}), "error: This mount has no server address");
  EXPECT_EQ(call("test_connection", {{"id", "upper"}}), "error: Unknown mount type: SMB");
  EXPECT_EQ(call("test_connection", {{"id", "gone"}}), "error: No connection named gone");
  for (const char* id : {"gone", "bucket", "blank", "upper"}) {
    EXPECT_EQ(call("mount_status", {{"id", id}}), "null") << id;
  }
  EXPECT_TRUE(fake->calls.empty());
}

// A blocking task that throws is reported as the mount task's failure.
class ThrowingMounts final : public platform::Mounts {
 public:
  std::vector<std::string> supported_schemes() override { return {"smb"}; }
  std::string mounted_path(const std::string&) override { return {}; }
  std::vector<platform::MountedShare> mounted_shares() override { throw std::runtime_error("daemon vanished"); }
  std::string kernel_mount_table() override { return {}; }
  std::expected<std::string, MountFailure> mount(const std::string&, const platform::Login&,
                                                 std::chrono::milliseconds) override {
    return std::string();
  }
};

TEST_F(MountCommands, AFailedTaskIsNamed) {
  app.state().put<platform::Mounts>(std::make_shared<ThrowingMounts>());
  ASSERT_EQ(save(share("nas", "nas", "photos")), "nas");
  EXPECT_EQ(call("open_mount", {{"id", "nas"}}), "error: mount task failed: daemon vanished");
  EXPECT_EQ(call("test_connection", {{"id", "nas"}}), "error: mount task failed: daemon vanished");
}

}  // namespace

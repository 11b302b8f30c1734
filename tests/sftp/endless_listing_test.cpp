// An SFTP server whose folder never ends (tests/servers/endless_sftp.py as the sshd's
// SFTP subsystem): every listing of the place, the single folder, its size and a walk,
// ends at the listing bounds with their messages, and the session stays usable.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/listing_bounds.hpp"
#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/servers.hpp"

namespace sftp_test {
namespace {

using namespace std::chrono_literals;

class EndlessFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_test::SshdOptions options;
    // The server runs it from the test account's home: the path must be absolute.
    options.sftp_program =
        "/usr/bin/python3 " +
        std::filesystem::absolute(storage_test::source_dir() + "/tests/servers/endless_sftp.py").string();
    server_ = new sshd_test::Sshd(options);
    keys_ = new testing_support::TempDir();
    server_->authorize(sshd_test::make_key(*keys_ / "id_ed25519", "ed25519"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
  }
  void SetUp() override {
    home_.write_known_hosts(sshd_test::keyscan(server_->port()));
    auto s = sftp::connect(sshd_test::loopback_target(*server_, *keys_ / "id_ed25519"));
    ASSERT_TRUE(s) << s.error() << "\n" << server_->log();
    session_ = *s;
    place_ = sftp::make_place("/", session_);
  }
  void TearDown() override { remote::set_listing_bounds({}); }

  // Runs every listing of the place on the endless folder (a walk enters it from its
  // parent) and answers each one's failure; a listing that ends is a test failure.
  std::vector<std::string> failures() {
    std::vector<std::string> out;
    auto listed = place_->list("/top/endless/");
    EXPECT_FALSE(listed) << "list ended with " << listed->size() << " entries";
    out.push_back(listed ? "" : listed.error().text);
    auto walked = place_->walk("/top");
    EXPECT_FALSE(walked) << "walk ended with " << walked->files.size() << " files";
    out.push_back(walked ? "" : walked.error().text);
    auto size = place_->folder_size("/top/endless");
    EXPECT_FALSE(size) << "folder_size ended with " << size->files << " files";
    out.push_back(size ? "" : size.error().text);
    return out;
  }

  static inline sshd_test::Sshd* server_ = nullptr;
  static inline testing_support::TempDir* keys_ = nullptr;
  sshd_test::TestHome home_;
  sftp::Shared session_;
  remote::Shared place_;
};

TEST_F(EndlessFolder, EveryListingStopsAtTheEntryBound) {
  remote::ListingBounds bounds;
  bounds.entries = 2500;
  remote::set_listing_bounds(bounds);
  EXPECT_EQ(failures(), (std::vector<std::string>{"/top/endless: the folder holds more than 2500 entries",
                                                  "/top: the folder holds more than 2500 entries",
                                                  "/top/endless: the folder holds more than 2500 entries"}));
  // Each listing closed its folder: the session carries the next request.
  auto a = session_->stat("/top");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(session_->broken());
}

TEST_F(EndlessFolder, EveryListingStopsAtTheDeadline) {
  remote::ListingBounds bounds;
  bounds.entries = 1ULL << 40;
  bounds.kept_bytes = 1ULL << 40;
  bounds.deadline = 700ms;
  remote::set_listing_bounds(bounds);
  EXPECT_EQ(failures(), (std::vector<std::string>{"/top/endless: the listing took longer than 700 ms",
                                                  "/top: the listing took longer than 700 ms",
                                                  "/top/endless: the listing took longer than 700 ms"}));
  EXPECT_FALSE(session_->broken());
}

// The names a listing keeps are bounded in bytes; a folder's size keeps none, so only the
// entry bound ends it.
TEST_F(EndlessFolder, KeptNamesAreBoundedInBytes) {
  remote::ListingBounds bounds;
  bounds.entries = 4000;
  bounds.kept_bytes = 20000;  // 2000 names of 10 bytes
  remote::set_listing_bounds(bounds);
  EXPECT_EQ(failures(), (std::vector<std::string>{"/top/endless: the folder's names take more than 20000 bytes",
                                                  "/top: the folder's names take more than 20000 bytes",
                                                  "/top/endless: the folder holds more than 4000 entries"}));
}

}  // namespace
}  // namespace sftp_test

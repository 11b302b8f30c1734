// The known_hosts files as files: whatever sits at the name (a FIFO, a device, a folder,
// a huge file) is refused at once with the file's own reason, never waited on or read
// without end; a line that does not name the host is passed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sftp/verifier.hpp"
#include "support/temp_dir.hpp"

namespace sftp {
namespace {

std::string blob(const std::string& type, const std::string& data) {
  std::string b;
  for (const std::string* s : {&type, &data}) {
    const auto n = static_cast<std::uint32_t>(s->size());
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(n >> shift));
    b += *s;
  }
  return b;
}

const KeyBlob kServer{"ssh-ed25519", blob("ssh-ed25519", "server-key")};
const std::string kLine = "nas.local ssh-ed25519 " + encode_base64(kServer.blob) + "\n";

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class KnownHostsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    ::setenv("HOME", dir_.path().c_str(), 1);
    std::filesystem::create_directory(dir_ / ".ssh");
  }
  void TearDown() override {
    if (saved_home_)
      ::setenv("HOME", saved_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

  [[nodiscard]] std::string user_file() const { return dir_ / ".ssh/known_hosts"; }
  [[nodiscard]] std::string own_file() const { return dir_ / "own_known_hosts"; }

  // The check with first use trusted, waited for up to a deadline. A check still running
  // then has waited on the file or is reading it without end: the suite cannot go on.
  [[nodiscard]] std::string check() const {
    const Verifier verifier("nas.local", 22, true, own_file());
    auto done = std::async(std::launch::async, [&] {
      auto r = verifier.check_host_key(kServer);
      return r ? std::string() : r.error();
    });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      std::fprintf(stderr, "the host-key check did not end within 5 s\n");
      std::_Exit(1);
    }
    return done.get();
  }

  testing_support::TempDir dir_;
  std::optional<std::string> saved_home_;
};

TEST_F(KnownHostsFile, WhatSitsAtTheNameIsRefusedAtOnceWithItsOwnReason) {
  struct Row {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ": not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       ": not a regular file"},
      {"a folder", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); },
       ": not a regular file"},
      {"a file of more than 16 MiB",
       [](const std::string& p) {
         write_text(p, kLine);
         std::filesystem::resize_file(p, (16ULL << 20) + 1);
       },
       ": too large"},
      {"a truncated line for the host", [](const std::string& p) { write_text(p, "#\n" + kLine.substr(0, 40) + "\n"); },
       ": line 2 records nas.local with a key that cannot be read"},
  };
  for (const char* which : {"user", "own"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(which) + " file: " + row.what);
      std::filesystem::remove_all(user_file());
      std::filesystem::remove_all(own_file());
      const std::string path = std::string(which) == "user" ? user_file() : own_file();
      row.make(path);
      EXPECT_EQ(check(), path + row.reason);
    }
  }
}

TEST_F(KnownHostsFile, LinesThatDoNotNameTheHostArePassedOver) {
  write_text(user_file(), "\xff\xfe garbage\n\x80\x01\nnot a line at all\n" + kLine);
  EXPECT_EQ(check(), "");
  EXPECT_FALSE(std::filesystem::exists(own_file())) << "the user's file decided";
  // With first use trusted and only garbage in the user's file, the key is recorded in
  // the program's own file.
  write_text(user_file(), "\xff\xfe garbage\n");
  EXPECT_EQ(check(), "");
  EXPECT_TRUE(std::filesystem::exists(own_file()));
}

}  // namespace
}  // namespace sftp

// The session's requests against a real server: listing, stat, the pipelined reader,
// writing, folders, rename.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "sftp_fixture.hpp"

namespace sftp_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class Session : public SftpServer {};

std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(Session, StatTellsAbsentFromFailedAndListsTheLoginFolder) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string dir = server().login_dir() + "/stat";
  write_file(dir + "/a.txt", "hello");
  sshd_test::give_to_test_account(dir);

  auto real = s->realpath(".");
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(*real, server().login_dir());

  auto a = s->stat("stat/a.txt");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(a->has_value());
  EXPECT_EQ((*a)->size, 5u);
  EXPECT_FALSE((*a)->is_dir());
  auto missing = s->stat("stat/none");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  // A refusal other than "No such file" is an error, not an absent file.
  ::chmod(dir.c_str(), 0700);
  ::chown(dir.c_str(), 0, 0);
  auto refused = s->stat("stat/a.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied");
  sshd_test::give_to_test_account(dir);

  auto listed = s->list("stat");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "a.txt");
  auto bad = s->list("stat/none");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No such file");
}

TEST_F(Session, PipelinedReaderGivesTheFileBytesWhateverTheBufferSize) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string body = pattern(3 * 1024 * 1024 + 123, 7);
  write_file(server().login_dir() + "/big.bin", body);
  sshd_test::give_to_test_account(server().login_dir() + "/big.bin");
  // Past 2 MiB the window slides within one call; 8 MiB outruns the file, so the call
  // ends on a short answer with requests still in flight.
  for (std::size_t buf : {std::size_t{1000}, std::size_t{32768}, std::size_t{100000}, std::size_t{1} << 21,
                          (std::size_t{3} << 20) - 5, std::size_t{8} << 20}) {
    auto r = s->open_read("big.bin");
    ASSERT_TRUE(r) << r.error();
    std::string got, chunk(buf, '\0');
    for (;;) {
      auto n = (*r)->read(chunk);
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      got.append(chunk.data(), *n);
    }
    EXPECT_EQ(got.size(), body.size()) << buf;
    EXPECT_TRUE(got == body) << buf;
  }
  // Seeking drops what is in flight and goes on at the new offset.
  auto r = s->open_read("big.bin");
  ASSERT_TRUE(r);
  std::string chunk(4096, '\0');
  ASSERT_TRUE((*r)->read(chunk));
  ASSERT_TRUE((*r)->seek(2'000'001));
  auto n = (*r)->read(chunk);
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::string(chunk.data(), *n) == body.substr(2'000'001, *n));
  ASSERT_TRUE((*r)->seek(body.size() + 10));
  EXPECT_EQ((*r)->read(chunk).value_or(99), 0u);
}

TEST_F(Session, WriterFoldersAndRename) {
  auto s = connected();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->mkdir("w"));
  EXPECT_FALSE(s->mkdir("w"));
  const std::string body = pattern(1'000'000, 3);
  {
    auto w = s->open_write("w/f.bin");
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(std::span<const char>(body.data(), body.size())));
    EXPECT_EQ((*w)->position(), body.size());
    ASSERT_TRUE((*w)->close());
  }
  EXPECT_TRUE(read_file(server().login_dir() + "/w/f.bin") == body);
  {
    // Truncates an existing file.
    auto w = s->open_write("w/f.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::span<const char>("xy", 2)));
    ASSERT_TRUE((*w)->close());
  }
  EXPECT_EQ(read_file(server().login_dir() + "/w/f.bin"), "xy");
  ASSERT_TRUE(s->rename("w/f.bin", "w/g.bin"));
  EXPECT_TRUE(s->posix_rename_offered());
  EXPECT_FALSE(s->remove("w/f.bin"));
  EXPECT_FALSE(s->rmdir("w"));  // not empty
  ASSERT_TRUE(s->remove("w/g.bin"));
  ASSERT_TRUE(s->rmdir("w"));
  auto gone = s->stat("w");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace sftp_test

namespace sftp_test {
namespace {
TEST_F(Session, TwoReadersInterleaveOnOneSession) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string body = pattern(3 * 1024 * 1024, 9);
  testing_support::write_file(server().login_dir() + "/two.bin", body);
  sshd_test::give_to_test_account(server().login_dir() + "/two.bin");
  auto a = s->open_read("two.bin");
  auto b = s->open_read("two.bin");
  ASSERT_TRUE(a && b);
  std::string ga, gb, chunk(100000, '\0');
  for (int i = 0; ga.size() < body.size() || gb.size() < body.size(); ++i) {
    auto n = (*a)->read(chunk);
    ASSERT_TRUE(n) << n.error();
    ga.append(chunk.data(), *n);
    auto m = (*b)->read(chunk);
    ASSERT_TRUE(m) << m.error();
    gb.append(chunk.data(), *m);
    if (*n == 0 && *m == 0) break;
  }
  EXPECT_TRUE(ga == body);
  EXPECT_TRUE(gb == body);
}
}  // namespace
}  // namespace sftp_test

// The session's requests against a real server: listing, stat, the pipelined reader,
// writing, folders, rename.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// A replacing rename sent while a reader has requests in flight: their answers are the
// reader's, the rename's status is the rename's, and the reader goes on to the end.
TEST_F(Session, ReplacingRenameBetweenAReadersCalls) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string body = pattern(3 * 1024 * 1024 + 7, 5);
  const std::string dir = server().login_dir() + "/pr";
  write_file(dir + "/big.bin", body);
  write_file(dir + "/a.txt", "a");
  write_file(dir + "/b.txt", "b");
  sshd_test::give_to_test_account(dir);
  auto r = s->open_read("pr/big.bin");
  ASSERT_TRUE(r) << r.error();
  std::string got, chunk(100000, '\0');
  auto n = (*r)->read(chunk);
  ASSERT_TRUE(n) << n.error();
  got.append(chunk.data(), *n);
  ASSERT_TRUE(s->posix_rename("pr/a.txt", "pr/b.txt"));
  EXPECT_EQ(read_file(dir + "/b.txt"), "a");
  for (;;) {
    n = (*r)->read(chunk);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    got.append(chunk.data(), *n);
  }
  EXPECT_TRUE(got == body) << got.size();
  EXPECT_EQ((*r)->opened().size, body.size());
}

// A reader's end: the stat and the close go out together while another reader has
// requests in flight. Each answer reaches its own request: the stat says what the path
// holds now (nothing, once it is gone), and the other reader still reads its bytes.
TEST_F(Session, StatAndCloseBetweenAnotherReadersCalls) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string body = pattern(3 * 1024 * 1024 + 7, 6);
  const std::string dir = server().login_dir() + "/sc";
  write_file(dir + "/big.bin", body);
  write_file(dir + "/small.txt", "small");
  write_file(dir + "/gone.txt", "gone");
  sshd_test::give_to_test_account(dir);
  auto big = s->open_read("sc/big.bin");
  ASSERT_TRUE(big) << big.error();
  std::string got, chunk(100000, '\0');
  auto n = (*big)->read(chunk);
  ASSERT_TRUE(n) << n.error();
  got.append(chunk.data(), *n);
  for (const std::string name : {"small.txt", "gone.txt"}) {
    SCOPED_TRACE(name);
    auto small = s->open_read("sc/" + name);
    ASSERT_TRUE(small) << small.error();
    std::string bytes(16, '\0');
    auto m = (*small)->read(bytes);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(bytes.substr(0, *m), name.substr(0, name.find('.')));
    if (name == "gone.txt") {
      ASSERT_TRUE(std::filesystem::remove(dir + "/gone.txt"));
    }
    auto now = (*small)->stat_and_close("sc/" + name);
    ASSERT_TRUE(now) << now.error();
    if (name == "gone.txt") {
      EXPECT_FALSE(now->has_value());
    } else {
      ASSERT_TRUE(now->has_value());
      EXPECT_EQ((*now)->size, 5u);
      EXPECT_EQ((*now)->mtime, (*small)->opened().mtime);
    }
    EXPECT_FALSE((*small)->read(bytes)) << "nothing is read after the close";
  }
  for (;;) {
    n = (*big)->read(chunk);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    got.append(chunk.data(), *n);
  }
  EXPECT_TRUE(got == body) << got.size();
  // libssh's own requests go on after ours.
  auto still = s->stat("sc/small.txt");
  ASSERT_TRUE(still && still->has_value());
}

TEST_F(Session, PipelinedReaderGivesTheFileBytesWhateverTheBufferSize) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string body = pattern(6 * 1024 * 1024 + 123, 7);
  write_file(server().login_dir() + "/big.bin", body);
  sshd_test::give_to_test_account(server().login_dir() + "/big.bin");
  // Past 4 MiB the requests slide on within one call; 8 MiB outruns the file, so the
  // call ends at the file's end.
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
    auto w = s->open_write("w/f.bin", 0644);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(std::span<const char>(body.data(), body.size())));
    EXPECT_EQ((*w)->position(), body.size());
    ASSERT_TRUE((*w)->close());
  }
  EXPECT_TRUE(read_file(server().login_dir() + "/w/f.bin") == body);
  {
    // Truncates an existing file.
    auto w = s->open_write("w/f.bin", 0644);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::span<const char>("xy", 2)));
    ASSERT_TRUE((*w)->close());
  }
  EXPECT_EQ(read_file(server().login_dir() + "/w/f.bin"), "xy");
  {
    // Whole requests only (255 KiB less a header each), nothing left for the close to
    // carry.
    const std::string whole = pattern(2 * (255 * 1024 - 1024), 5);
    auto w = s->open_write("w/f.bin", 0644);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::span<const char>(whole.data(), whole.size())));
    ASSERT_TRUE((*w)->close());
    EXPECT_TRUE(read_file(server().login_dir() + "/w/f.bin") == whole);
  }
  {
    // The last bytes go with the close: the server's refusal of that write is close()'s
    // answer, and the session goes on.
    auto w = s->open_write("/dev/full", 0644);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(std::span<const char>("abc", 3)));
    const auto closed = (*w)->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Failure");
    EXPECT_FALSE(s->broken());
  }
  ASSERT_TRUE(s->rename("w/f.bin", "w/g.bin"));
  EXPECT_TRUE(s->posix_rename_offered());
  // The replacing rename takes an existing name in one step; the plain one refuses it.
  write_file(server().login_dir() + "/w/h.bin", "h");
  sshd_test::give_to_test_account(server().login_dir() + "/w");
  EXPECT_FALSE(s->rename("w/h.bin", "w/g.bin"));
  ASSERT_TRUE(s->posix_rename("w/h.bin", "w/g.bin"));
  EXPECT_EQ(read_file(server().login_dir() + "/w/g.bin"), "h");
  const auto missing = s->posix_rename("w/h.bin", "w/g.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file");
  // The session goes on with libssh's own requests after ours.
  auto still = s->stat("w/g.bin");
  ASSERT_TRUE(still) << still.error();
  ASSERT_TRUE(still->has_value());
  EXPECT_EQ((*still)->size, 1u);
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

// Reads until `n` bytes came or the file ended; fails the test on an error.
std::string read_n(sftp::Reader& r, std::size_t n, std::size_t buf) {
  std::string got, chunk(buf, '\0');
  while (got.size() < n) {
    auto m = r.read(std::span<char>(chunk.data(), std::min(buf, n - got.size())));
    EXPECT_TRUE(m) << m.error();
    if (!m || *m == 0) break;
    got.append(chunk.data(), *m);
  }
  return got;
}

// Two readers of different files on one session, reading in turns with buffers of odd
// sizes, with other commands between their reads: each answer reaches its own reader,
// and none is left for a later wait to miss.
TEST_F(Session, ReadersInTurnsWithOtherCommandsBetweenGetTheirOwnBytes) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string dir = server().login_dir() + "/turns";
  const std::string a_body = pattern(3 * 1024 * 1024 + 123, 9), b_body = pattern(2'500'001, 10);
  write_file(dir + "/a.bin", a_body);
  write_file(dir + "/b.bin", b_body);
  sshd_test::give_to_test_account(dir);
  enum class Between { nothing, listing, stat, fresh_read };
  struct Row {
    std::size_t a_buf, b_buf;
    Between between;
  };
  const Row rows[] = {
      {100'000, 100'000, Between::nothing},
      {1000, 77'777, Between::listing},
      {std::size_t{1} << 20, 12'345, Between::stat},
      {32'768, (std::size_t{1} << 20) + 3, Between::fresh_read},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.a_buf) + "/" + std::to_string(row.b_buf));
    auto a = s->open_read("turns/a.bin");
    auto b = s->open_read("turns/b.bin");
    ASSERT_TRUE(a && b);
    std::string ga, gb;
    for (bool more = true; more;) {
      const std::string x = read_n(**a, row.a_buf, row.a_buf);
      switch (row.between) {
        case Between::nothing:
          break;
        case Between::listing: {
          auto listed = s->list("turns");
          ASSERT_TRUE(listed) << listed.error();
          EXPECT_EQ(listed->size(), 2u);
          break;
        }
        case Between::stat: {
          auto st = s->stat("turns/b.bin");
          ASSERT_TRUE(st && st->has_value());
          EXPECT_EQ((*st)->size, b_body.size());
          break;
        }
        case Between::fresh_read: {
          auto c = s->open_read("turns/b.bin");
          ASSERT_TRUE(c);
          ASSERT_TRUE((*c)->seek(1'000'000));
          EXPECT_TRUE(read_n(**c, 5000, 5000) == b_body.substr(1'000'000, 5000));
          break;
        }
      }
      const std::string y = read_n(**b, row.b_buf, row.b_buf);
      ga += x;
      gb += y;
      more = !x.empty() || !y.empty();
    }
    EXPECT_EQ(ga.size(), a_body.size());
    EXPECT_TRUE(ga == a_body);
    EXPECT_EQ(gb.size(), b_body.size());
    EXPECT_TRUE(gb == b_body);
  }
}

// Seeks, limits, a file cut short after opening and a reader dropped with answers owed:
// each row's steps against what the file holds.
TEST_F(Session, ReaderStepsGiveTheBytesAtThePosition) {
  auto s = connected();
  ASSERT_TRUE(s);
  const std::string body = pattern(3'000'000, 12);
  const std::string path = server().login_dir() + "/steps.bin";
  enum class Op { read, seek, limit, cut };  // cut: the server's file shrinks to arg
  struct Step {
    Op op;
    std::uint64_t arg;
  };
  struct Row {
    const char* name;
    std::size_t size;
    std::vector<Step> steps;
  };
  constexpr std::uint64_t kAll = UINT64_MAX / 2;
  const std::vector<Row> rows = {
      {"seek back and forward",
       body.size(),
       {{Op::read, 1 << 20}, {Op::seek, 100}, {Op::read, 70'000}, {Op::seek, 2'500'000}, {Op::read, kAll}}},
      {"seek within what is in flight",
       body.size(),
       {{Op::read, 5000}, {Op::seek, 40'000}, {Op::read, 3}, {Op::seek, 39'999}, {Op::read, 100'000}}},
      {"limit below what is in flight", body.size(), {{Op::read, 100'000}, {Op::limit, 300'001}, {Op::read, kAll}}},
      {"limit, then seek past it", body.size(), {{Op::limit, 1'000'000}, {Op::seek, 1'500'000}, {Op::read, kAll}}},
      {"shorter than the read-ahead", 50'000, {{Op::read, 1 << 20}, {Op::read, kAll}}},
      // Cut before the first request goes out: the requests ask for the size at opening,
      // and the server answers short, then end of file.
      {"cut short after opening", body.size(), {{Op::cut, 1'000'000}, {Op::read, 40'000}, {Op::read, kAll}}},
      {"cut to nothing", body.size(), {{Op::cut, 0}, {Op::read, kAll}, {Op::seek, 10}, {Op::read, kAll}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(path, body.substr(0, row.size));
    sshd_test::give_to_test_account(path);
    auto r = s->open_read("steps.bin");
    ASSERT_TRUE(r) << r.error();
    std::uint64_t pos = 0, end = row.size, file_size = row.size;
    for (const Step& step : row.steps) {
      switch (step.op) {
        case Op::read: {
          const std::uint64_t stop = std::min(end, file_size);
          const std::uint64_t n = pos >= stop ? 0 : std::min(step.arg, stop - pos);
          const std::string got = read_n(**r, step.arg > (1u << 24) ? 1u << 24 : step.arg, 1 << 20);
          ASSERT_EQ(got.size(), n) << "at " << pos;
          EXPECT_TRUE(got == body.substr(pos, n)) << "at " << pos;
          if (step.arg == kAll) {
            std::string tail(10, '\0');
            EXPECT_EQ((*r)->read(tail).value_or(99), 0u) << "after the end";
          }
          pos += n;
          break;
        }
        case Op::seek:
          ASSERT_TRUE((*r)->seek(step.arg));
          pos = step.arg;
          break;
        case Op::limit:
          (*r)->limit(step.arg);
          end = step.arg;
          break;
        case Op::cut:
          ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(step.arg)), 0);
          file_size = step.arg;
          break;
      }
      EXPECT_EQ((*r)->position(), pos);
    }
  }
  // Dropped with answers owed: the session goes on with other commands and readers.
  write_file(path, body);
  sshd_test::give_to_test_account(path);
  {
    auto r = s->open_read("steps.bin");
    ASSERT_TRUE(r);
    EXPECT_TRUE(read_n(**r, 1000, 1000) == body.substr(0, 1000));
  }
  auto listed = s->list(".");
  ASSERT_TRUE(listed) << listed.error();
  auto r = s->open_read("steps.bin");
  ASSERT_TRUE(r);
  EXPECT_TRUE(read_n(**r, body.size() + 1, 1 << 20) == body);
  EXPECT_FALSE(s->broken());
}

}  // namespace
}  // namespace sftp_test

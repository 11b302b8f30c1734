// The S3 client against a real S3-compatible server on loopback (s3rver, which checks
// signatures made with its own key pair).
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ranged_open_check.hpp"
#include "servers.hpp"
#include "storage/s3_client.hpp"
#include "storage/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

using storage::Mode;

// Every test in the suite shares one server process and temporary folder, which are created once
// in SetUpTestSuite and kept in the static fields below. Each test picks its own client root, so
// the tests' keys stay apart.
class S3Server : public testing::Test {
 protected:
  // The server runs on a port that was free a moment ago, with its data and log inside the suite's
  // temporary folder. "--configure-bucket b" creates the bucket that settings() names. If the port
  // never accepts connections, the assertion prints the server's log.
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    port_ = storage_test::free_port();
    std::string bin = storage_test::source_dir() + "/tests/servers/node_modules/s3rver/bin/s3rver.js";
    // s3rver's continuation tokens use a cipher that OpenSSL 3 keeps in its legacy provider.
    server_ =
        new storage_test::Process({"/usr/bin/node", "--openssl-legacy-provider", bin, "-d", *dir_ / "data", "-a",
                                   "127.0.0.1", "-p", std::to_string(port_), "--silent", "--configure-bucket", "b"},
                                  *dir_ / "s3rver.log");
    ASSERT_TRUE(storage_test::wait_for_port(port_, *server_)) << storage_test::read_text(*dir_ / "s3rver.log");
  }
  static void TearDownTestSuite() {
    // The server is stopped before the temporary folder object is deleted, so the process is no
    // longer writing into that folder when it goes.
    delete server_;
    delete dir_;
  }

  static storage::S3Settings settings(const std::string& root) {
    storage::S3Settings s;
    s.bucket = "b";
    s.endpoint = "http://127.0.0.1:" + std::to_string(port_);
    s.access_key_id = "S3RVER";
    s.secret_access_key = "S3RVER";
    s.root = root;
    // 5 << 20 is 5 MiB, the part size that the large-write test reads across.
    s.part_size = 5 << 20;
    return s;
  }
  static std::shared_ptr<storage::S3Client> client(const std::string& root) {
    auto c = storage::S3Client::create(settings(root));
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_TRUE(c) << c.error();
    return *c;
  }
  // A fatal assertion in here only returns from put, so the calling test carries on after a failed
  // put.
  static void put(storage::Client& c, const std::string& path, const std::string& body) {
    auto w = c.writer(path);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(body)) << path;
    auto s = (*w)->close();
    ASSERT_TRUE(s) << s.error();
  }

  // These are static so that they outlive single tests. The raw pointers are owned from
  // SetUpTestSuite to TearDownTestSuite.
  static inline testing_support::TempDir* dir_ = nullptr;
  static inline storage_test::Process* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(S3Server, ListsAFolderOfManyPages) {
  auto c = client("paging");
  // 2500 keys need at least three listing pages when a page holds at most 1000 keys, as S3 listing
  // does by default.
  constexpr int kKeys = 2500;
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      // Each thread claims the next index with an atomic increment, so between them the eight
      // threads write each of the indices 0 to 2499 once.
      for (int i = next++; i < kKeys; i = next++) {
        auto w = c->writer("many/k" + std::to_string(i));
        // A failed open, write or close is counted here and checked only after every thread has
        // joined.
        if (!w || !(*w)->write(std::string("x")) || !(*w)->close()) ++failures;
      }
    });
  for (auto& w : workers) w.join();
  ASSERT_EQ(failures.load(), 0);
  auto entries = c->list("many/", false);
  ASSERT_TRUE(entries) << entries.error();
  std::set<std::string> names;
  for (const auto& e : *entries) names.insert(e.name);
  // Both counts must be 2500: a repeated page would raise the size above the number of distinct
  // names, and a lost page would lower both.
  EXPECT_EQ(entries->size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kKeys));
  EXPECT_TRUE(names.contains("k2499"));
  // Every key lies under "many/", so the root's own level shows just one folder entry.
  auto top = c->list("", false);
  ASSERT_TRUE(top) << top.error();
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].name, "many/");
  EXPECT_EQ((*top)[0].meta.mode, Mode::folder);
}

TEST_F(S3Server, FilesFoldersStatAndRecursiveListing) {
  // The root is given with leading and trailing slashes, and the names still come back relative to
  // it, such as "a.txt".
  auto c = client("/tree/");
  put(*c, "a.txt", std::string(50, 'a'));
  put(*c, "sub/b.txt", "bee");
  ASSERT_TRUE(c->make_folder("empty"));

  auto all = c->list("", true);
  ASSERT_TRUE(all) << all.error();
  std::size_t files = 0;
  // Only the two written objects count as files; the marker made by make_folder does not.
  for (const auto& e : *all) files += e.meta.mode == Mode::file;
  EXPECT_EQ(files, 2u);

  auto level = c->list("", false);
  ASSERT_TRUE(level) << level.error();
  std::vector<std::string> names;
  for (const auto& e : *level) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "empty/", "sub/"}));
  auto empty = c->list("empty/", false);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty()) << "the folder's own marker is never listed";

  auto file = c->stat("a.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->mode, Mode::file);
  EXPECT_EQ(file->content_length, 50u);
  EXPECT_TRUE(file->last_modified);
  auto folder = c->stat("sub");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->mode, Mode::folder);
  EXPECT_FALSE(c->stat("missing.txt"));

  // The file holds 50 bytes, so the range 10 to 110 is cut at the end and gives 40 bytes. A range
  // starting at the end gives an empty result, not an error.
  auto bytes = c->read("a.txt", 10, 110);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 40u);
  auto none = c->read("a.txt", 50, 60);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(c->remove("a.txt"));
  ASSERT_TRUE(c->remove_all("sub/"));
  auto after = c->list("", true);
  ASSERT_TRUE(after);
  // Whatever remains must be the empty folder's marker.
  for (const auto& e : *after) EXPECT_EQ(e.path, "empty/");
}

TEST_F(S3Server, LargeWriteCompletesAndAbortLeavesNothing) {
  auto c = client("big");
  std::string body(12 << 20, '\0');
  // Each byte depends on its offset and on its 4096-byte block, so the slices compared below are
  // not one repeated byte.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  {
    auto w = c->writer("whole.bin");
    ASSERT_TRUE(w);
    // The body goes in as twelve writes of 1 MiB each.
    for (std::size_t at = 0; at < body.size(); at += 1 << 20)
      ASSERT_TRUE((*w)->write(std::span<const char>(body.data() + at, 1 << 20)));
    auto s = (*w)->close();
    ASSERT_TRUE(s) << s.error();
  }
  auto m = c->stat("whole.bin");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->content_length, body.size());
  auto tail = c->read("whole.bin", body.size() - 100, body.size());
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(*tail, body.substr(body.size() - 100));
  // The six bytes straddle offset 5 MiB, the configured part size, with three bytes on each side.
  auto middle = c->read("whole.bin", (5 << 20) - 3, (5 << 20) + 3);
  ASSERT_TRUE(middle);
  EXPECT_EQ(*middle, body.substr((5 << 20) - 3, 6));

  {
    auto w = c->writer("aborted.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(body));  // more than one part: the upload has begun
    // s3rver does not implement AbortMultipartUpload and says so; the upload was never
    // completed either way.
    auto s = (*w)->abort();
    EXPECT_TRUE(s || s.error().text.find("HTTP 405") != std::string::npos) << s.error();
  }
  {
    auto w = c->writer("dropped.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string(100, 'd')));
  }  // dropped without close
  // Neither the aborted upload nor the dropped one may leave an object, so the root lists only
  // whole.bin.
  EXPECT_FALSE(c->stat("aborted.bin"));
  EXPECT_FALSE(c->stat("dropped.bin"));
  auto listed = c->list("", false);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "whole.bin");
}

TEST_F(S3Server, KeysThatWouldEscapeAreNeverListed) {
  auto c = client("odd");
  for (const char* key : {"odd/x/../y", "odd/c/./d", "odd/../up", "odd/fine.txt"}) {
    // A raw PUT through send stores each key exactly as written. The keys spell out the root "odd"
    // themselves, which is why fine.txt must then appear in the listing from that root.
    storage::S3Client::Call call;
    call.method = "PUT";
    call.key = key;
    call.body = "z";
    call.has_body = true;
    auto r = c->send(call);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->status, 200) << key << " " << r->body;
  }
  std::vector<std::string> seen;
  // Each folder is listed both flat and recursively, since the stored keys reach under x/ and c/
  // as well as the root.
  for (std::string folder : {"", "x/", "c/"})
    for (bool recursive : {false, true}) {
      auto entries = c->list(folder, recursive);
      ASSERT_TRUE(entries) << entries.error();
      for (const auto& e : *entries) {
        std::string bare = e.name;
        // Folder names end in "/", which is stripped first so that "../" is compared as "..".
        if (!bare.empty() && bare.back() == '/') bare.pop_back();
        EXPECT_NE(bare, "..");
        EXPECT_NE(bare, ".");
        EXPECT_NE(bare, "");
        seen.push_back(e.path);
      }
    }
  // The ordinary key must still be listed beside the odd ones.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "fine.txt"), seen.end());
  EXPECT_FALSE(c->read("x/../y", 0, 1)) << "a path with a dot segment is refused";
}

}  // namespace

// A first ranged read tells what a stat would (ranged_open_check.hpp).
TEST_F(S3Server, AFirstRangedReadTellsTheVersionAStatWould) {
  // The objects cover a short file, one of 3 MiB and 11 bytes, an empty file and a folder that
  // exists only through a nested key. The helper is given the big file's contents to compare with.
  auto c = client("opening");
  const std::string big((3 << 20) + 11, 'b');
  put(*c, "small.txt", "tiny");
  put(*c, "big.bin", big);
  put(*c, "empty", "");
  put(*c, "sub/inner", "x");
  storage_test::expect_first_range_tells_version(*c, big);
}

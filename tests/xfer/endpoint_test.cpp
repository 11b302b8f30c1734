// Endpoints: resolving path texts, the text operations, local walks with raw names, and
// what an object store in memory makes the walk, the copy and the move do with names a
// hostile server sends and objects without a length.
#include "xfer/endpoint.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/service_context.hpp"
#include "remote_fixture.hpp"
#include "xfer/stream_copy.hpp"

using testing_support::read_file;
using testing_support::write_file;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

using Endpoints = xfer_test::RemoteTransfers;

// Builds a remote endpoint over a null storage backend, so it serves only the pure text operations
// (display, child, name, parent, same_item, lies_below) and never a walk or a stat.
xfer::Endpoint remote(const std::string& path, const std::string& id = "nas") {
  return xfer::Endpoint{xfer::RemotePlace{id, conn::storage_backend(nullptr), path}};
}

TEST_F(Endpoints, ResolvesPathTexts) {
  attach_fake("nas");
  struct Row {
    std::string text;
    bool local;
    std::string path;
  };
  const Row rows[] = {
      {"ovk://nas/photos/a.jpg", false, "photos/a.jpg"},
      {"ovk://nas//photos", false, "photos"},
      {"ovk://nas/", false, ""},
      {"ovk://nas", false, ""},
      {"/Users/me/a.txt", true, "/Users/me/a.txt"},
      {"photos://x", true, "photos://x"},
      {"", true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto e = xfer::resolve(app::xfer_context(app), *reg, r.text);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->is_local(), r.local);
    EXPECT_EQ(xfer::display(*e), r.path);
  }
  // An unknown connection id fails the resolve, and the failed lookup leaves no cached entry
  // behind in the registry.
  auto unknown = xfer::resolve(app::xfer_context(app), *reg, "ovk://nope/x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No connection named nope");
  EXPECT_FALSE(reg->cached("nope"));
}

// Each row checks child, name and parent together on one endpoint; they work on the text alone, so
// "/x/.." keeps its ".." and its parent is "/x", not the folder it would reach on disk.
TEST(EndpointText, ChildNameAndDisplay) {
  struct Row {
    xfer::Endpoint e;
    std::string child_of_a;  // display of child(e, "a")
    std::string name;
    std::string parent;
  };
  // A trailing slash is not doubled by child ("dir/" gives "dir/a"), and a root ("" remotely, "/"
  // locally) has an empty name and an empty parent.
  const Row rows[] = {
      {remote(""), "a", "", ""},
      {remote("dir/"), "dir/a", "dir", ""},
      {remote("photos/2024/"), "photos/2024/a", "2024", "photos"},
      {remote("photos/2024"), "photos/2024/a", "2024", "photos"},
      {remote("."), "./a", ".", ""},
      {remote("/srv/data"), "/srv/data/a", "data", "/srv"},
      {xfer::local_endpoint("/tmp"), "/tmp/a", "tmp", "/"},
      {xfer::local_endpoint("/"), "/a", "", ""},
      {xfer::local_endpoint("/x/.."), "/x/../a", "", "/x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(xfer::display(r.e));
    EXPECT_EQ(xfer::display(xfer::child(r.e, "a")), r.child_of_a);
    EXPECT_EQ(xfer::name(r.e), r.name);
    EXPECT_EQ(xfer::display(xfer::parent(r.e)), r.parent);
  }
  // A child name that holds slashes adds several segments at once rather than being refused.
  EXPECT_EQ(xfer::display(xfer::child(remote("d"), "x/y.txt")), "d/x/y.txt") << "a relative path reaches deeper";
  // display turns the byte 0xE9, which is not valid UTF-8 on its own, into U+FFFD (bytes EF BF BD)
  // for the page, while raw_name keeps the original byte so the file can still be opened.
  EXPECT_EQ(xfer::display(xfer::local_endpoint("/tmp/caf\xe9")), "/tmp/caf\xef\xbf\xbd");
  EXPECT_EQ(xfer::raw_name(xfer::local_endpoint("/tmp/caf\xe9")), "caf\xe9");
}

TEST(EndpointText, SameItemIgnoresSpellingOnly) {
  // same_item compares normalised texts: doubled slashes, "." segments and a trailing slash don't
  // matter, but the connection id does, and "b" against "bc" shows there is no prefix match.
  EXPECT_TRUE(xfer::same_item(remote("a//b/./"), remote("a/b")));
  EXPECT_FALSE(xfer::same_item(remote("a/b"), remote("a/b", "other")));
  EXPECT_FALSE(xfer::same_item(remote("a/b"), remote("a/bc")));
  // lies_below needs a segment boundary ("a" does not hold "ab/c"), and an item does not lie below
  // itself ("a" against "a/").
  EXPECT_TRUE(xfer::lies_below(remote("a/"), remote("a/b/c")));
  EXPECT_FALSE(xfer::lies_below(remote("a"), remote("ab/c")));
  EXPECT_FALSE(xfer::lies_below(remote("a"), remote("a/")));
  testing_support::TempDir t;
  write_file(t / "f.txt", "x");
  ASSERT_EQ(::symlink((t / "f.txt").c_str(), (t / "link").c_str()), 0);
  // Locally, same_item resolves links, so a symlink and the file it points to count as one item.
  EXPECT_TRUE(xfer::same_item(xfer::local_endpoint(t / "f.txt"), xfer::local_endpoint(t / "link")));
}

// The tree holds a backslash name, a non-UTF-8 name, a nested file, an empty folder, a link to a
// folder outside and a FIFO, to show what the walk keeps raw and what it refuses to follow.
TEST(EndpointWalk, LocalKeepsRawNamesAndDoesNotFollowLinks) {
  testing_support::TempDir t;
  write_file(t / "w/a\\b.txt", "12");
  write_file(t / "w/caf\xe9.txt", "345");
  write_file(t / "w/sub/deep/c.txt", "6");
  stdfs::create_directories(t / "w/empty");
  stdfs::create_directories(t / "target");
  stdfs::create_directory_symlink(t / "target", t / "w/to-folder");
  ASSERT_EQ(::mkfifo((t / "w/sub/pipe").c_str(), 0600), 0);
  auto w = xfer::walk(xfer::local_endpoint(t / "w"));
  ASSERT_TRUE(w) << w.error();
  std::map<std::string, std::uint64_t> files;
  std::map<std::string, xfer::Kind> kinds;
  for (const auto& e : w->files) {
    files[e.rel] = e.size;
    kinds[e.rel] = e.kind;
  }
  // The link's size is what lstat reports, the length of its target path text, hence (t /
  // "target").size(); the FIFO counts with size 0.
  EXPECT_EQ(files, (std::map<std::string, std::uint64_t>{{"a\\b.txt", 2},
                                                         {"caf\xe9.txt", 3},
                                                         {"sub/deep/c.txt", 1},
                                                         {"sub/pipe", 0},
                                                         {"to-folder", (t / "target").size()}}));
  using K = xfer::Kind;
  EXPECT_EQ(kinds, (std::map<std::string, K>{{"a\\b.txt", K::file},
                                             {"caf\xe9.txt", K::file},
                                             {"sub/deep/c.txt", K::file},
                                             {"sub/pipe", K::special},
                                             {"to-folder", K::link}}));
  // Folders come back in walk order, so they are sorted before comparing; "empty" is listed even
  // though it holds no file.
  std::vector<std::string> folders = w->folders;
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"empty", "sub", "sub/deep"}));
  auto empty = xfer::walk(xfer::local_endpoint(t / "w/empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());
  auto missing = xfer::walk(xfer::local_endpoint(t / "nope"));
  ASSERT_FALSE(missing);
  // The error is the path followed by the system message with its errno, here 2 for a missing
  // entry.
  EXPECT_EQ(missing.error(), t / "nope" + ": No such file or directory (os error 2)");
}

// stat_file answers a size only for a regular file; a folder, a FIFO, a missing path and a path
// below a file (ENOTDIR) all come back as an empty optional, not an error.
TEST(EndpointProbe, PresentAbsentAndError) {
  testing_support::TempDir t;
  write_file(t / "f.txt", "abc");
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  auto file = xfer::stat_file(xfer::local_endpoint(t / "f.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, std::optional<std::uint64_t>(3));
  for (const std::string& p : {t.path(), t / "pipe", t / "nope", t / "f.txt/below"}) {
    auto probe = xfer::stat_file(xfer::local_endpoint(p));
    ASSERT_TRUE(probe) << p;
    EXPECT_FALSE(*probe) << p;
  }
  // On the fake server a denied stat must stay an error: only not-found may read as absent, or a
  // copy could overwrite what it could not check.
  auto fake = std::make_shared<xfer_test::FakeStorage>();
  fake->put("d/a.txt", "hello");
  fake->stat_denied.insert("d/locked.txt");
  const xfer::Endpoint base{xfer::RemotePlace{"f", conn::storage_backend(fake), "d"}};
  EXPECT_EQ(*xfer::stat_file(xfer::child(base, "a.txt")), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(*xfer::stat_file(xfer::child(base, "b.txt")));
  EXPECT_FALSE(*xfer::stat_file(base)) << "a folder is no file";
  EXPECT_TRUE(*xfer::is_dir(base));
  // child(base, "") names the base folder itself.
  EXPECT_TRUE(*xfer::is_dir(xfer::child(base, "")));
  EXPECT_FALSE(*xfer::is_dir(xfer::child(base, "a.txt")));
  auto locked = xfer::stat_file(xfer::child(base, "locked.txt"));
  ASSERT_FALSE(locked) << "only not-found reads as absent";
  EXPECT_EQ(locked.error(), "d/locked.txt: access denied (HTTP 403)");
}

TEST(EndpointNames, NumberedNamesUpTo999) {
  auto fake = std::make_shared<xfer_test::FakeStorage>();
  const xfer::Endpoint root{xfer::RemotePlace{"f", conn::storage_backend(fake), ""}};
  struct Row {
    std::string name, first;
  };
  const Row rows[] = {{"photo.jpg", "photo (2).jpg"},
                      {"archive.tar.gz", "archive.tar (2).gz"},
                      {".bashrc", ".bashrc (2)"},
                      {"README", "README (2)"},
                      {"notes.", "notes (2)."}};
  for (const Row& r : rows) {
    auto free = xfer::unique_remote_name(xfer::child(root, r.name));
    ASSERT_TRUE(free && *free) << r.name;
    EXPECT_EQ(xfer::display(**free), r.first) << "bare at the root";
  }
  // With "photo (2).jpg" taken the next candidate is 3; once 2 through 999 are all taken the
  // result succeeds but holds no name.
  fake->put("photo (2).jpg", "");
  auto third = xfer::unique_remote_name(xfer::child(root, "photo.jpg"));
  EXPECT_EQ(xfer::display(**third), "photo (3).jpg");
  for (int n = 2; n <= 999; ++n) fake->put("photo (" + std::to_string(n) + ").jpg", "");
  auto none = xfer::unique_remote_name(xfer::child(root, "photo.jpg"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A candidate whose stat is denied fails the whole search instead of being skipped or taken.
  fake->stat_denied.insert("x (2).txt");
  auto unchecked = xfer::unique_remote_name(xfer::child(root, "x.txt"));
  ASSERT_FALSE(unchecked) << "a name that cannot be checked is never taken";
}

// Each row adds one listed name that holds "..", an empty segment or a "." segment; both the plan
// and the copy must fail on it by name, and &path - hostile numbers a fresh destination for each
// row.
TEST_F(Endpoints, HostileNamesFailTheWalkAndWriteNothing) {
  const std::string hostile[] = {"x/../../escape", "x/a//b", "x/./c", "x/.."};
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    auto fake = attach_fake("evil");
    fake->put("x/fine.txt", "ok");
    fake->extra_listed.push_back({path, "n", {storage::Mode::file, 1, {}, {}}});
    const std::string dest = t / ("dest-" + std::to_string(&path - hostile));
    stdfs::create_directories(dest);
    EXPECT_EQ(plan({"ovk://evil/x"}, dest), Json(path + ": unsafe name from server"));
    const auto id = start("copy", {"ovk://evil/x"}, dest);
    EXPECT_EQ(wait_done(id), done_failed(id, path + ": unsafe name from server"));
    EXPECT_TRUE(xfer_test::local_tree(dest).empty()) << "nothing lands in the destination or beside it";
  }
  EXPECT_FALSE(stdfs::exists(t / "escape"));
}

// With no length known the object is read in 1 MiB ranges until one comes back short: 2621563
// bytes give reads at 0, 1048576 and 2097152, the last returning 524411 bytes; since no size
// confirms the copy, the move reports a change and keeps the source.
TEST_F(Endpoints, LengthlessObjectIsReadToItsEndAndItsSourceSurvivesTheMove) {
  auto fake = attach_fake("fake");
  fake->lengthless = true;
  const std::string body = xfer_test::pattern((5 << 19) + 123);  // 2.5 MiB and a bit
  fake->put("big.bin", body);
  fake->put("empty.bin", "");
  std::vector<std::uint64_t> starts;
  fake->on_read = [&](const std::string&, std::uint64_t start) { starts.push_back(start); };
  stdfs::create_directories(t / "dest");
  const auto id = start("move", {"ovk://fake/big.bin"}, t / "dest");
  EXPECT_EQ(wait_done(id), done_failed(id, "big.bin: changed while it was moved"));
  EXPECT_EQ(xfer_test::digest(read_file(t / "dest/big.bin")), xfer_test::digest(body))
      << "copied whole, not as an empty file";
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 1 << 20, 2 << 20})) << "1 MiB ranges until one comes back short";
  EXPECT_TRUE(fake->snapshot().at("big.bin") == body) << "a size that cannot be confirmed keeps the source";
  // A lengthless empty object still copies, as an empty file.
  EXPECT_EQ(wait_done(start("copy", {"ovk://fake/empty.bin"}, t / "dest")).at("ok"), true);
  EXPECT_EQ(read_file(t / "dest/empty.bin"), "");
}

// A source that holds fewer or more bytes than its stat announced fails the copy and
// leaves nothing at the destination; a move keeps the source.
TEST_F(Endpoints, ASourceOfAnotherSizeThanAnnouncedFails) {
  // Each row's claimed length disagrees with the stored bytes, too small, zero, far too large
  // (3145728 bytes actually held) or one byte over, and every case must fail the move, leave the
  // destination empty and keep the source.
  struct Row {
    std::string bytes;
    std::uint64_t claimed;
    std::string error;
  };
  const Row rows[] = {
      {"0123456789", 3, "x.bin: holds more than the 3 bytes its stat announced"},
      {"0123456789", 0, "x.bin: holds more than the 0 bytes its stat announced"},
      {xfer_test::pattern(3 << 20), 1'000'000'000'000'000,
       "x.bin: ended after 3145728 of the 1000000000000000 bytes its stat announced"},
      {"0123456789", 11, "x.bin: ended after 10 of the 11 bytes its stat announced"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.error);
    auto fake = attach_fake("fake");
    fake->put("x.bin", r.bytes);
    fake->claimed_length["x.bin"] = r.claimed;
    const std::string dest = t / ("dest-" + std::to_string(&r - rows));
    stdfs::create_directories(dest);
    const auto id = start("move", {"ovk://fake/x.bin"}, dest);
    EXPECT_EQ(wait_done(id), done_failed(id, r.error));
    EXPECT_TRUE(stdfs::is_empty(dest)) << "nothing of the copy stays";
    EXPECT_TRUE(fake->snapshot().at("x.bin") == r.bytes);
  }
}

// Because the destination's stat is denied, both the plan and a "skip" decision for that name
// fail, since the conflict cannot be confirmed, and the remote file keeps "old".
TEST_F(Endpoints, AStatThatFailsFailsThePlanAndTheSkip) {
  auto fake = attach_fake("f");
  fake->put("d/photo.jpg", "old");
  fake->stat_denied.insert("d/photo.jpg");
  write_file(t / "photo.jpg", "new");
  EXPECT_EQ(plan({t / "photo.jpg"}, "ovk://f/d"), Json("d/photo.jpg: access denied (HTTP 403)"));
  const auto id = start("copy", {t / "photo.jpg"}, "ovk://f/d", {{"d/photo.jpg", "skip"}});
  EXPECT_EQ(wait_done(id), done_failed(id, "d/photo.jpg: access denied (HTTP 403)"));
  EXPECT_EQ(fake->snapshot().at("d/photo.jpg"), "old");
}

// The fake fails every read from 1 MiB on: the local "old contents" must survive with no temporary
// beside it, the source stays, and an upload to a second remote completes no object.
TEST_F(Endpoints, ReadErrorLeavesNoTemporaryAndTheOldFile) {
  auto fake = attach_fake("f");
  fake->put("big.bin", xfer_test::pattern(3 << 20));
  fake->fail_reads_from = 1 << 20;
  write_file(t / "dest/big.bin", "old contents");
  const auto id = start("move", {"ovk://f/big.bin"}, t / "dest");
  EXPECT_EQ(wait_done(id), done_failed(id, "big.bin: the connection was reset"));
  EXPECT_EQ(xfer_test::local_tree(t / "dest"), (std::map<std::string, std::string>{{"big.bin", "old contents"}}));
  EXPECT_TRUE(fake->snapshot().contains("big.bin"));
  auto out = attach_fake("out");
  const auto id2 = start("copy", {"ovk://f/big.bin"}, "ovk://out/d");
  EXPECT_EQ(wait_done(id2).at("ok"), false);
  EXPECT_TRUE(out->snapshot().empty()) << "an upload that failed completes no object";
}

// Each file of a folder move goes once its copy is complete: the two copied before the
// cancel are moved, the rest stay where they are.
TEST_F(Endpoints, CancelAtAFoldersThirdFileMovesTwoFilesAndKeepsTheRest) {
  // Five files of 1572864 bytes each; the cancel fires on the third file's second range read,
  // after f1 and f2 are copied and deleted from the source.
  auto fake = attach_fake("f");
  for (int i = 1; i <= 5; ++i)
    fake->put("x/f" + std::to_string(i), xfer_test::pattern(3 << 19, static_cast<char>('a' + i)));
  const auto before = fake->snapshot();
  fake->on_read = [&](const std::string& path, std::uint64_t start) {
    if (path == "x/f3" && start > 0) cancel_all();
  };
  const auto id = start("move", {"ovk://f/x"}, t / "dest");
  EXPECT_EQ(wait_done(id), (Json{{"id", id}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"skipped", 0}}));
  const auto got = xfer_test::local_tree(t / "dest");
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"x/f1", xfer_test::digest(before.at("x/f1"))},
                                                     {"x/f2", xfer_test::digest(before.at("x/f2"))}}))
      << "the third file's partial copy and its temporary are gone";
  auto kept = before;
  kept.erase("x/f1");
  kept.erase("x/f2");
  EXPECT_TRUE(fake->snapshot() == kept) << "a cancelled move deletes only the files it copied";
}

// on_close writes late.txt into src/sub once, after the walk has listed the folder; the move
// deletes only what it walked, keeps src/sub with a left_out note, and so keeps src too.
TEST_F(Endpoints, AFileAddedAfterTheWalkSurvivesTheMove) {
  auto fake = attach_fake("f");
  write_file(t / "src/a.txt", "a");
  write_file(t / "src/sub/b.txt", "bb");
  fake->on_close = [&](const std::string&) {
    if (!stdfs::exists(t / "src/sub/late.txt")) write_file(t / "src/sub/late.txt", "late");
  };
  const auto id = start("move", {t / "src"}, "ovk://f/dest");
  Json expected = done_ok(id);
  expected["left_out"] = Json::array({t / "src/sub" + ": kept, it holds what the move did not carry"});
  EXPECT_EQ(wait_done(id), expected);
  EXPECT_EQ(fake->snapshot(),
            (std::map<std::string, std::string>{{"dest/src/a.txt", "a"}, {"dest/src/sub/b.txt", "bb"}}));
  EXPECT_EQ(xfer_test::local_tree(t / "src"), (std::map<std::string, std::string>{{"sub/late.txt", "late"}}))
      << "only what was copied is deleted, and the folders that still hold something stay";
}

// The source is rewritten right after the upload closes, so the move finds it changed, keeps it,
// and the remote keeps the "first" it already received.
TEST_F(Endpoints, ASourceChangedDuringTheMoveIsKept) {
  auto fake = attach_fake("f");
  write_file(t / "src.txt", "first");
  fake->on_close = [&](const std::string&) { write_file(t / "src.txt", "first, and more"); };
  const auto id = start("move", {t / "src.txt"}, "ovk://f/d");
  EXPECT_EQ(wait_done(id), done_failed(id, t / "src.txt" + ": changed while it was moved"));
  EXPECT_EQ(read_file(t / "src.txt"), "first, and more");
  EXPECT_EQ(fake->snapshot().at("d/src.txt"), "first");
}

// A FIFO as a source fails before the destination is opened, so the remote "d/pipe" keeps "old".
TEST_F(Endpoints, LocalSourceThatIsNoRegularFileTouchesNothing) {
  auto fake = attach_fake("f");
  fake->put("d/pipe", "old");
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  const auto id = start("copy", {t / "pipe"}, "ovk://f/d");
  EXPECT_EQ(wait_done(id), done_failed(id, t / "pipe" + ": not a regular file"));
  EXPECT_EQ(fake->snapshot().at("d/pipe"), "old");
}

// Mixing a remote file and a local folder into one local destination keeps the local raw names,
// removes the local folder once it is empty and deletes the remote source.
TEST_F(Endpoints, MixedSourcesKeepRawLocalNames) {
  auto fake = attach_fake("f");
  fake->put("r.txt", "remote");
  write_file(t / "loc/caf\xe9.txt", "latin-1 name");
  write_file(t / "loc/a\\b.txt", "backslash");
  const auto id = start("move", {"ovk://f/r.txt", t / "loc"}, t / "dest");
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(read_file(t / "dest/r.txt"), "remote");
  EXPECT_EQ(read_file(t / "dest/loc/caf\xe9.txt"), "latin-1 name");
  EXPECT_EQ(read_file(t / "dest/loc/a\\b.txt"), "backslash");
  EXPECT_FALSE(stdfs::exists(t / "loc")) << "the moved folder is gone once empty";
  EXPECT_FALSE(fake->snapshot().contains("r.txt"));
}

}  // namespace

/*
 * Checks how Store keeps its JSON file. This covers the clean-up a load applies and writes back,
 * file permissions, and two stores sharing one file through its lock and the revision. It also
 * covers unreadable files kept aside once, links, concurrent threads, missing and oversized files,
 * and a write refused by folder permissions. Further tests check which operations raise the
 * revision and how date_name names times in two zones. Sharing is tested with one Store per side
 * over the same file, in the config folder SetUp creates, where the lock and kept-aside files also
 * appear.
 */
#include "rescue/store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/item_reader.hpp"
#include "rescue/numbering.hpp"
#include "rescue_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using rescue::Item;
using rescue::ItemState;
using rescue::Store;
namespace fx = rescue_fixtures;
namespace mf = media_fixtures;

class RescueStore : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  std::string file = tmp / "config/photos-rescue.json";

  void SetUp() override { std::filesystem::create_directories(tmp / "config"); }
};

TEST_F(RescueStore, LoadNormalisesInMemoryAndOnDisk) {
  // A queued item with a request, a failure history and number 0, to show what a load resets.
  Item queued = fx::with_state(fx::item("q", 100, 1700000000000), ItemState::queued);
  queued.dest_dir = "/x";
  queued.delete_after = true;
  queued.attempts = 2;
  queued.detail = "network";
  queued.local_path = "/dl/a.jpg";
  queued.verdict = "truncated";
  queued.file_error = "old failure";
  queued.seq = 0;
  Item filed_badly = fx::with_state(fx::item("v", 5), ItemState::verified);
  filed_badly.file_error = "/x: Permission denied (os error 13)";
  // Written straight to disk without a Store, so the load sees the raw values.
  mf::write(file, rescue::items_pretty_json({queued, filed_badly}));

  Store store;
  store.set_path(file);
  EXPECT_EQ(store.revision(), 0u);
  store.load();
  // The load writes the cleaned items back yet leaves the revision at 0.
  EXPECT_EQ(store.revision(), 0u);
  for (const auto& items : {store.all(), fx::on_disk(file)}) {
    ASSERT_EQ(items.size(), 2u);
    const Item& q = items[0];
    // A loaded queued item returns to pending and loses its request and failure details, while its
    // download path and verdict stay and it gets number 1.
    EXPECT_EQ(q.state, ItemState::pending);
    EXPECT_EQ(q.dest_dir, "");
    EXPECT_FALSE(q.delete_after);
    EXPECT_EQ(q.attempts, 0u);
    EXPECT_EQ(q.detail, "");
    EXPECT_EQ(q.local_path, "/dl/a.jpg");
    EXPECT_EQ(q.verdict, "truncated");
    EXPECT_EQ(q.seq, 1u);
    EXPECT_EQ(items[1].file_error, "");
    EXPECT_EQ(items[1].seq, 1u) << "the group without a date numbers on its own";
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The written file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Even an approval of no keys raises the revision.
  store.set_approved({}, true);
  EXPECT_EQ(store.revision(), 1u);
}

// The window and a tool beside it (ovk-invoke) each keep a store over the same file. Every
// change takes the file's lock and starts from the file's version, so neither undoes the
// other's; the tool's load keeps the window's live requests and writes nothing; the window
// learns of the tool's change through its revision.
TEST_F(RescueStore, TwoProcessesKeepEachOthersChanges) {
  // Both items already carry their numbers, so a plain load has nothing to change and must not
  // write.
  Item verified = fx::with_state(fx::item("v", 10), ItemState::verified);
  verified.seq = 1;
  Item other = fx::item("p", 20);
  other.seq = 1;
  mf::write(file, rescue::items_pretty_json({verified, other}));

  Store window;
  window.set_path(file);
  window.load();
  EXPECT_EQ(mf::read(file), rescue::items_pretty_json({verified, other})) << "a plain load rewrote the file";
  ASSERT_EQ(window.request({"p"}, "/photos", false), 1u);
  const std::string queued_file = mf::read(file);

  Store tool;
  tool.set_path(file);
  // load_as_is keeps the queued state a plain load would reset, and writes nothing.
  tool.load_as_is();
  EXPECT_EQ(mf::read(file), queued_file) << "the tool's load rewrote the file";
  ASSERT_EQ(tool.all().size(), 2u);
  EXPECT_EQ(tool.all()[1].state, ItemState::queued) << "the tool dropped the window's live request";
  ASSERT_EQ(tool.set_approved({"v"}, true), 1u);
  EXPECT_TRUE(fx::on_disk(file)[0].approved);
  EXPECT_EQ(fx::on_disk(file)[1].state, ItemState::queued);

  // The window's next change starts from the tool's version.
  const auto before = window.revision();
  // record_failure first picks up the tool's approval from the file, then adds its own failure;
  // both reach memory and disk.
  ASSERT_TRUE(window.record_failure("p", "network"));
  EXPECT_EQ(window.revision(), before + 2) << "one for the tool's change, one for the window's own";
  const auto on_disk = fx::on_disk(file);
  EXPECT_TRUE(on_disk[0].approved) << "the window's write undid the tool's approval";
  EXPECT_EQ(on_disk[1].state, ItemState::queued);
  EXPECT_EQ(on_disk[1].attempts, 1u);
  EXPECT_TRUE(window.all()[0].approved);
  EXPECT_EQ(window.summary().revision, window.revision());

  // And the tool's next change starts from the window's.
  ASSERT_EQ(tool.mark_deleted({"v"}), 1u);
  EXPECT_EQ(fx::on_disk(file)[1].attempts, 1u) << "the tool's write undid the window's failure count";
  EXPECT_EQ(fx::on_disk(file)[0].state, ItemState::deleted);

  // Unchanged by others, a change does not raise the revision twice.
  const auto settled = tool.revision();
  tool.set_approved({}, true);
  EXPECT_EQ(tool.revision(), settled + 1);
}

// An unreadable file that two stores both found is kept aside once, by the first to write;
// the other then starts from that store's version instead of keeping aside a good file.
TEST_F(RescueStore, AnUnreadableFileIsKeptAsideOnceByTwoStores) {
  // Both stores fail to load this file and so both start empty.
  mf::write(file, "[not json");
  Store window;
  Store tool;
  ::testing::internal::CaptureStderr();
  for (Store* s : {&window, &tool}) {
    s->set_path(file);
    s->load();
  }
  // The tool writes first; the window, whose load also failed, then merges onto the tool's file,
  // so w follows t.
  tool.merge({fx::item("t", 1)});
  window.merge({fx::item("w", 1)});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // No write failed along the way.
  EXPECT_EQ(err.find("could not write"), std::string::npos) << err;
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "config")) {
    if (e.path().filename().string().starts_with("photos-rescue.json.unreadable-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(mf::read(aside[0]), "[not json");
  const auto stored = fx::on_disk(file);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].media_key, "t");
  EXPECT_EQ(stored[1].media_key, "w");
}

// A rescue file that is a link stays a link: the change lands in its target.
TEST_F(RescueStore, ALinkedFileIsWrittenThrough) {
  std::filesystem::create_directories(tmp / "real");
  mf::write(tmp / "real/items.json", "[]");
  // The rescue file itself is a link to real/items.json.
  std::filesystem::create_symlink(tmp / "real/items.json", file);
  Store store;
  store.set_path(file);
  store.load();
  store.merge({fx::item("a", 1)});
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  ASSERT_EQ(fx::on_disk(tmp / "real/items.json").size(), 1u);
}

// Changes from many threads of two stores over one file: every one of them lands.
TEST_F(RescueStore, ConcurrentChangesOfTwoStoresAllLand) {
  std::vector<Item> items;
  for (int i = 0; i < 40; ++i)
    items.push_back(fx::with_state(fx::item("k" + std::to_string(i), 10), ItemState::verified));
  mf::write(file, rescue::items_pretty_json(items));
  Store a;
  Store b;
  for (Store* s : {&a, &b}) {
    s->set_path(file);
    s->load_as_is();
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    // Even threads use store a, odd threads store b; each approves one distinct key.
    threads.emplace_back([&, i] { (i % 2 == 0 ? a : b).set_approved({"k" + std::to_string(i)}, true); });
  }
  for (auto& t : threads) t.join();
  const auto stored = fx::on_disk(file);
  ASSERT_EQ(stored.size(), 40u);
  // A lost update would leave some key unapproved.
  for (const auto& item : stored) EXPECT_TRUE(item.approved) << item.media_key << " lost its approval";
}

TEST_F(RescueStore, MissingFileAndNoPath) {
  Store no_path;
  no_path.load();
  // With no path the store still merges in memory.
  EXPECT_EQ(no_path.merge({fx::item("a", 1)}).added, 1u);
  EXPECT_EQ(no_path.all().size(), 1u);

  Store store;
  store.set_path(file);
  store.load();
  EXPECT_TRUE(store.all().empty());
  // Loading a missing file creates nothing.
  EXPECT_FALSE(std::filesystem::exists(file));
  store.merge({});
  // Even a merge of nothing writes the file, here as an empty array.
  EXPECT_EQ(mf::read(file), "[]");
}

TEST_F(RescueStore, UnreadableFileIsKeptAside) {
  struct Row {
    std::string content;
    bool parse_line;
  };
  // Rows: an object naming media_key twice, broken JSON, and a third content that fails to load
  // with nothing printed; parse_line says whether one parse line is expected on stderr.
  for (const Row& row : {Row{"[{\"media_key\":\"a\",\"media_key\":\"b\"}]", true}, Row{"[not json", true},
                         Row{"[\"\xff\xfe\"]", false}}) {
    SCOPED_TRACE(row.content);
    // A fresh config folder per row, so kept-aside files of earlier rows don't count.
    std::filesystem::remove_all(tmp / "config");
    std::filesystem::create_directories(tmp / "config");
    mf::write(file, row.content);
    Store store;
    store.set_path(file);
    ::testing::internal::CaptureStderr();
    store.load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (row.parse_line) {
      EXPECT_TRUE(err.starts_with("rescue: could not parse " + file + ": ")) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(err, "");
    }
    // A failed load leaves the store empty.
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(mf::read(file), row.content) << "a failed load writes nothing";

    // The first write moves the unreadable file to a .unreadable- name beside it before writing
    // the new items.
    store.merge({fx::item("new", 1)});
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "config")) {
      const std::string name = e.path().filename();
      if (name.starts_with("photos-rescue.json.unreadable-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(mf::read(aside[0]), row.content);
    EXPECT_EQ(fx::on_disk(file).size(), 1u);
    // A second write finds a good file and moves nothing more.
    store.merge({fx::item("more", 1)});
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "config")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u) << "kept aside once";
    EXPECT_EQ(names[0], "photos-rescue.json");
    // The lock file stays beside the rescue file after the writes.
    EXPECT_EQ(names[1], "photos-rescue.json.lock");
    EXPECT_TRUE(names[2].starts_with("photos-rescue.json.unreadable-")) << names[2];
  }
}

// A library beyond the old 16 MiB of other stored files loads whole, and a load that
// changes nothing leaves its file alone.
TEST_F(RescueStore, ALargeLibraryLoadsWhole) {
  std::vector<Item> items;
  // 60000 items with labels and paths, enough to pass base::kStoredFileMaxBytes.
  for (int i = 0; i < 60000; ++i) {
    Item it =
        fx::with_state(fx::item("AF1Qip" + std::to_string(1000000 + i), 100000 + i, 1500000000000ULL + i * 60000ULL),
                       i % 2 == 0 ? ItemState::verified : ItemState::pending);
    it.label = "IMG_" + std::to_string(i) + ".JPG";
    it.local_path = "/home/u/Pictures/rescue/" + it.label;
    items.push_back(std::move(it));
  }
  rescue::assign_seqs(items);  // numbered as a load numbers them: the load changes nothing
  const std::string text = rescue::items_pretty_json(items);
  ASSERT_GT(text.size(), base::kStoredFileMaxBytes);
  mf::write(file, text);
  const auto before = std::filesystem::last_write_time(file);
  Store store;
  store.set_path(file);
  store.load();
  // Every item comes back, and file_problem reports nothing.
  EXPECT_EQ(store.all(), items);
  EXPECT_EQ(store.file_problem(), std::nullopt);
  EXPECT_EQ(std::filesystem::last_write_time(file), before) << "a load that changed nothing wrote the file";
  // A change after the load still writes every item.
  EXPECT_EQ(store.set_approved({"AF1Qip1000000"}, true), 1u);
  EXPECT_EQ(fx::on_disk(file).size(), items.size());
}

// A file beyond the rescue file's limit is not read, moved or written over; the store
// says why, keeps its changes in memory, and forgets the problem once a file loads.
TEST_F(RescueStore, AFileBeyondTheLimitIsNamedAndLeftAlone) {
  { std::ofstream f(file); }
  std::filesystem::resize_file(file, rescue::kRescueFileMaxBytes + 1);  // sparse: nothing to read
  Store store;
  store.set_path(file);
  store.load();
  // Nothing is read from a file over kRescueFileMaxBytes; file_problem gives the reason in full.
  EXPECT_TRUE(store.all().empty());
  ASSERT_TRUE(store.file_problem());
  EXPECT_EQ(*store.file_problem(), "The rescue file " + file + " was not loaded: it holds " +
                                       std::to_string(rescue::kRescueFileMaxBytes + 1) + " bytes, more than the " +
                                       std::to_string(rescue::kRescueFileMaxBytes) +
                                       " bytes a rescue file may hold. It is kept as it is, and changes made now "
                                       "are not saved to it.");
  // The merge lands in memory only: the file keeps its size and no aside file appears, only the
  // lock.
  store.merge({fx::item("new", 1)});
  EXPECT_EQ(store.all().size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(file), rescue::kRescueFileMaxBytes + 1);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "config")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photos-rescue.json", "photos-rescue.json.lock"}));

  mf::write(file, rescue::items_pretty_json({fx::item("back", 2)}));
  // A load of a file within the limit clears the problem.
  store.load();
  EXPECT_EQ(store.file_problem(), std::nullopt);
  ASSERT_EQ(store.all().size(), 1u);
  EXPECT_EQ(store.all()[0].media_key, "back");
}

// Runs `body` as an unprivileged user when the tests run as root (a read-only folder
// does not stop root); answers the child's exit status.
int as_unprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user, since after setuid the child could no longer change
    // its group; exit code 90 marks a failed drop, and only the low 8 bits of body's result reach
    // the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 91 stands for a child that did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

TEST_F(RescueStore, FailedWriteKeepsTheOldFileAndSaysSo) {
  const std::string dir = tmp / "ro";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/photos-rescue.json";
  // The folder is made read-only after the file is written, while tmp stays searchable, so the
  // unprivileged child can read the file but cannot create the lock beside it.
  const std::string before = rescue::items_pretty_json({fx::item("old", 1)});
  mf::write(path, before);
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(path.c_str(), 0644);
  ::chmod(dir.c_str(), 0555);
  // stderr goes to a file the child can write, since its messages are compared below.
  const std::string err_file = tmp / "stderr.txt";
  mf::write(err_file, "");
  ::chmod(err_file.c_str(), 0666);

  const int status = as_unprivileged([&] {
    // Codes 2, 3 and 4 tell which step failed in the child.
    if (std::freopen(err_file.c_str(), "w", stderr) == nullptr) return 2;
    Store store;
    store.set_path(path);
    store.load();
    if (store.all().size() != 1) return 3;
    const auto counts = store.merge({fx::item("new", 1)});
    std::fflush(stderr);
    // Memory stays changed.
    return counts.added == 1 && store.all().size() == 2 ? 0 : 4;
  });
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(status, 0);
  // The old file survives untouched.
  EXPECT_EQ(mf::read(path), before);
  const std::string err = mf::read(err_file);
  const std::string no_lock =
      "rescue: could not write " + path + ": " + path + ".lock: Permission denied (os error 13)\n";
  EXPECT_EQ(err, no_lock + no_lock)
      << "the load's write-back (the item gets its number) and the merge's write both lack the file's lock";
}

TEST_F(RescueStore, RevisionRaises) {
  auto store = fx::store_with({fx::with_state(fx::item("v", 10), ItemState::verified), fx::item("p", 10)}, file);
  struct Step {
    std::string what;
    std::function<void()> run;
    std::uint64_t raise;
  };
  // Each step states how much it must raise the revision. Writes that match nothing still count
  // one, and a merge counts two. Unknown-key downloads and failures, reads, load and set_path
  // count none.
  const std::vector<Step> steps = {
      {"merge of nothing", [&] { store->merge({}); }, 2},
      {"request of nothing", [&] { store->request({"none"}, "/x", false); }, 1},
      {"approval of nothing", [&] { store->set_approved({"none"}, true); }, 1},
      {"deletion of nothing", [&] { store->mark_deleted({"none"}); }, 1},
      {"download of an unknown key", [&] { (void)store->record_download("none", "/x", 1); }, 0},
      {"failure of an unknown key", [&] { (void)store->record_failure("none", "e"); }, 0},
      {"failure", [&] { (void)store->record_failure("p", "e"); }, 1},
      {"filing of an unknown key", [&] { store->record_filed("none", base::fail(std::string("x"))); }, 1},
      {"re-verification that passes nothing", [&] { (void)store->reverify_failed(); }, 0},
      {"reads",
       [&] {
         (void)store->all();
         (void)store->summary();
         (void)store->queue(9);
         (void)store->deletable(9);
         (void)store->counts_by_state();
         (void)store->next_to_file();
       },
       0},
      {"load", [&] { store->load(); }, 0},
      {"set_path", [&] { store->set_path(file); }, 0},
  };
  for (const auto& step : steps) {
    const auto before = store->revision();
    const auto written_before = std::filesystem::last_write_time(file);
    step.run();
    // Steps run in order against one store, each compared on its own raise.
    EXPECT_EQ(store->revision() - before, step.raise) << step.what;
    (void)written_before;
  }
}

TEST(RescueDates, DateNameInTwoZones) {
  // TZ is saved and restored around the rows so later tests see the zone they started with.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Row {
    const char* tz;
    std::uint64_t ms;
    bool time;
    std::optional<std::string> text;
  };
  // kLastTakenMs is still named in these rows, while one millisecond later, and 0, yield no name;
  // Tokyo runs nine hours ahead of UTC here.
  const std::vector<Row> rows = {
      {"UTC", 1700000000000, true, "2023-11-14 22:13:20"},
      {"UTC", 1700000000000, false, "2023-11-14"},
      {"Asia/Tokyo", 1700000000000, true, "2023-11-15 07:13:20"},
      {"Asia/Tokyo", 1700000000000, false, "2023-11-15"},
      {"UTC", rescue::kLastTakenMs, true, "9999-12-30 22:00:00"},
      {"Asia/Tokyo", rescue::kLastTakenMs, true, "9999-12-31 07:00:00"},
      {"UTC", rescue::kLastTakenMs + 1, true, std::nullopt},
      {"UTC", 0, true, std::nullopt},
  };
  for (const auto& row : rows) {
    ::setenv("TZ", row.tz, 1);
    ::tzset();
    EXPECT_EQ(rescue::date_name(row.ms, row.time), row.text) << row.tz << " " << row.ms;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace

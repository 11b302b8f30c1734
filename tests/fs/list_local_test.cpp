// The local listing, on real folders made by each test.
#include "fs/list_local.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Linear search by exact byte name. The pointer points into l.entries, so it is valid only while
// that listing lives; nullptr lets callers ASSERT_NE before they dereference it.
const fs::Entry* find_entry(const fs::Listing& l, std::string_view name) {
  const auto it = std::find_if(l.entries.begin(), l.entries.end(), [&](const fs::Entry& e) { return e.name == name; });
  return it == l.entries.end() ? nullptr : &*it;
}

// EXPECT rather than ASSERT: a failed listing reports its error text, and the test goes on with an
// empty Listing, whose missing entries then fail the later checks.
fs::Listing must_list(const std::string& path) {
  auto l = fs::list_local(path);
  EXPECT_TRUE(l.has_value()) << (l ? "" : l.error().text);
  return l ? std::move(*l) : fs::Listing{};
}

// Canonical form used as the expected value. If realpath fails, the path comes back unchanged, so
// the comparison fails visibly instead of crashing.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

TEST(ListLocal, PathIsCanonicalWhateverFormIsGiven) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "target/inner").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "via").c_str()), 0);
  const std::string clean = real(t / "target");

  // Every spelling must resolve to the same canonical folder: a trailing slash, ".", "inner/..",
  // doubled slashes and the symlink "via". Both sides go through real() because the temp folder
  // itself may sit under a symlink.
  for (const std::string& given :
       {t / "target", t / "target/", t / "target/.", t / "target/inner/..", t / "./target//", t / "via", t / "via/"}) {
    const auto l = must_list(given);
    EXPECT_EQ(l.path, clean) << given;
    EXPECT_EQ(l.parent, real(t.path())) << given;
  }
}

// The filesystem root is the one folder whose parent is nullopt. A folder directly under it gets
// "/" as its parent, not an empty string.
TEST(ListLocal, RootHasNoParentAndItsFoldersHaveRootAsParent) {
  const auto root = must_list("/");
  EXPECT_EQ(root.path, "/");
  EXPECT_EQ(root.parent, std::nullopt);
  const auto etc = must_list("/etc");
  EXPECT_EQ(etc.parent, "/");
}

TEST(ListLocal, EntriesDescribeTheObjectsThemselves) {
  TempDir t;
  write_file(t / "d/Photo.JPG", "12345");
  write_file(t / "d/.profile", "x");
  ASSERT_EQ(::mkdir((t / "d/photos.2024").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("photos.2024", (t / "d/folder.link").c_str()), 0);
  ASSERT_EQ(::symlink("/no/such/target", (t / "d/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "d/pipe").c_str(), 0644), 0);
  write_file(t / "d/dated", "");
  // UTIME_OMIT leaves the access time alone. The modification time becomes 1'600'000'000 s plus
  // 987'654'321 ns, which is truncated to milliseconds: 1'600'000'000'000 + 987 =
  // 1'600'000'000'987.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "d/dated").c_str(), times, 0), 0);

  const auto l = must_list(t / "d");
  // Seven entries: the file, the dot file, the folder, two links, the FIFO and the dated file.
  EXPECT_EQ(l.entries.size(), 7u);

  const auto* photo = find_entry(l, "Photo.JPG");
  ASSERT_NE(photo, nullptr);
  // The extension is the text after the last dot, lower-cased: "JPG" becomes "jpg".
  EXPECT_EQ(photo->ext, "jpg");
  EXPECT_EQ(photo->size, 5u);
  EXPECT_FALSE(photo->is_dir);
  EXPECT_FALSE(photo->hidden);

  const auto* profile = find_entry(l, ".profile");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->ext, "");
  EXPECT_TRUE(profile->hidden);

  const auto* folder = find_entry(l, "photos.2024");
  ASSERT_NE(folder, nullptr);
  // A folder reports no extension even when its name has a dot, and its size is 0.
  EXPECT_TRUE(folder->is_dir);
  EXPECT_EQ(folder->ext, "");
  EXPECT_EQ(folder->size, 0u);

  // Links are never followed: their own size (the length of what they hold) and time.
  for (const auto& [name, target_len, ext] : {std::tuple{"folder.link", 11u, "link"}, {"dangling", 15u, ""}}) {
    // Expected sizes are the lengths of the targets: "photos.2024" has 11 bytes and
    // "/no/such/target" has 15. "folder.link" takes ext "link" from its own name, and is_dir stays
    // false although its target is a folder.
    const auto* link = find_entry(l, name);
    ASSERT_NE(link, nullptr) << name;
    EXPECT_FALSE(link->is_dir) << name;
    EXPECT_EQ(link->size, target_len) << name;
    EXPECT_EQ(link->ext, ext) << name;
    struct stat st {};
    // lstat gives the link's own time rather than its target's, and the expected milliseconds
    // truncate nanoseconds the same way the listing does.
    ASSERT_EQ(::lstat((t / "d/" + name).c_str(), &st), 0);
    EXPECT_EQ(link->mtime_ms, static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                  static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000)
        << name;
  }

  const auto* pipe = find_entry(l, "pipe");
  ASSERT_NE(pipe, nullptr);
  // A FIFO is listed as an ordinary entry that is not a folder.
  EXPECT_FALSE(pipe->is_dir);

  const auto* dated = find_entry(l, "dated");
  ASSERT_NE(dated, nullptr);
  EXPECT_EQ(dated->mtime_ms, 1'600'000'000'987u);
}

TEST(ListLocal, TimesBefore1970AreZero) {
  TempDir t;
  write_file(t / "d/old", "x");
  // One year before 1970: -86'400 × 365 = -31'536'000 s, plus half a second.
  const timespec times[2] = {{0, UTIME_OMIT}, {-86'400 * 365, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "d/old").c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat((t / "d/old").c_str(), &st), 0);
  // Some file systems clamp negative times, so the time is read back to learn whether this case
  // can be tested at all.
  if (st.st_mtim.tv_sec >= 0) GTEST_SKIP() << "this file system cannot store times before 1970";
  const auto l = must_list(t / "d");
  ASSERT_EQ(l.entries.size(), 1u);
  // A negative time cannot fit the unsigned millisecond field, so it must come out as 0.
  EXPECT_EQ(l.entries[0].mtime_ms, 0u);
}

TEST(ListLocal, NamesThatAreNotUtf8KeepTheirBytesAndShowReplacementCharacters) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
  write_file(t / "d/bad\xff"
                 "name.T\xe9XT",
             "");
  const auto l = must_list(t / "d");
  ASSERT_EQ(l.entries.size(), 1u);
  // The stored name keeps its raw bytes, so the file can be named again exactly. Only the
  // extension is lower-cased, and its invalid byte is replaced.
  EXPECT_EQ(l.entries[0].name,
            "bad\xff"
            "name.T\xe9XT");
  EXPECT_EQ(l.entries[0].ext, "t\xef\xbf\xbdxt");
  base::JsonWriter w;
  fs::write_json(w, l.entries[0]);
  // In JSON, "name" shows replacement characters, while "exact_name" gives each invalid byte its
  // own distinct sequence instead of the shared replacement character.
  const auto j = nlohmann::json::parse(w.text());
  EXPECT_EQ(j["name"], "bad\xef\xbf\xbdname.T\xef\xbf\xbdXT");
  EXPECT_EQ(j["exact_name"],
            "bad\xEF\x9F\xBF"
            "name.T\xEF\x9F\xA9XT");
}

TEST(ListLocal, ObjectFormTextKeepsEveryFieldInItsPlace) {
  // Built by hand so the exact text can be pinned down: field order, the largest 64-bit size
  // printed in full, an escaped quote and newline, and null for an unset optional.
  fs::Listing l;
  l.path = "/data/d\xff";
  l.parent = "/data";
  l.walk_ms = 7;
  l.free_bytes = 10;
  l.entries = {
      fs::Entry{.name = "report.PDF",
                .ext = "pdf",
                .size = 18446744073709551615ULL,
                .mtime_ms = 1600000000987,
                .is_dir = false,
                .hidden = false},
      fs::Entry{.name = ".cache", .ext = "", .size = 0, .mtime_ms = 0, .is_dir = true, .hidden = true},
      fs::Entry{.name = "say \"hi\"\n.x", .ext = "x", .size = 3, .mtime_ms = 1, .is_dir = false, .hidden = false},
      fs::Entry{.name = "bad\xff.t", .ext = "t", .size = 0, .mtime_ms = 2, .is_dir = false, .hidden = false},
  };
  // Keys run path, parent, entries, walk_ms, free_bytes, total_bytes. Each entry runs name, ext,
  // is_dir, size, mtime_ms, hidden. exact_name appears only for the name that is not valid UTF-8.
  // The path's invalid byte is written in the exact form directly, with no replacement.
  EXPECT_EQ(
      base::to_json(l),
      R"({"path":"/data/d)"
      "\xEF\x9F\xBF"
      R"(","parent":"/data","entries":[)"
      R"({"name":"report.PDF","ext":"pdf","is_dir":false,"size":18446744073709551615,"mtime_ms":1600000000987,"hidden":false},)"
      R"({"name":".cache","ext":"","is_dir":true,"size":0,"mtime_ms":0,"hidden":true},)"
      R"({"name":"say \"hi\"\n.x","ext":"x","is_dir":false,"size":3,"mtime_ms":1,"hidden":false},)"
      R"({"name":"bad)"
      "\xEF\xBF\xBD"
      R"(.t","ext":"t","is_dir":false,"size":0,"mtime_ms":2,"hidden":false,"exact_name":"bad)"
      "\xEF\x9F\xBF"
      R"(.t"}],)"
      R"("walk_ms":7,"free_bytes":10,"total_bytes":null})");
  // A default Listing: an unset parent, free_bytes and total_bytes all become null, and walk_ms is
  // 0.
  fs::Listing empty;
  empty.path = "/";
  EXPECT_EQ(base::to_json(empty),
            R"({"path":"/","parent":null,"entries":[],"walk_ms":0,"free_bytes":null,"total_bytes":null})");
}

// Names are read and examined in runs; folders that end on, just before and just after a
// run's end keep every entry, in the file system's order, with its own figures.
TEST(ListLocal, LargeListingTextIsItsEntriesOneAfterAnother) {
  // Large listings are laid out slice by slice on several threads; the text must be the
  // entries' own texts in order, whatever mix of names and numbers the slices hold.
  const auto entry = [](std::size_t i) {
    // Six kinds cycle by i % 6, so every stretch of entries mixes ASCII, UTF-8, escapes, folders,
    // invalid bytes and extreme numbers.
    const std::string n = std::to_string(i);
    // The product wraps modulo 2^64 and gives sizes with many different digit counts.
    const std::uint64_t big = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
    switch (i % 6) {
      case 0:
        return fs::Entry{.name = "plain" + n + ".txt",
                         .ext = "txt",
                         .size = i,
                         .mtime_ms = 1600000000000 + i,
                         .is_dir = false,
                         .hidden = false};
      case 1:
        // Shifting by i % 64 varies the time from the full 64-bit value down to small numbers.
        return fs::Entry{.name = "caf\xC3\xA9" + n + ".JPG",
                         .ext = "jpg",
                         .size = big,
                         .mtime_ms = big >> (i % 64),
                         .is_dir = false,
                         .hidden = false};
      case 2:
        return fs::Entry{
            .name = "say \"" + n + "\"\t", .ext = "", .size = 0, .mtime_ms = 0, .is_dir = false, .hidden = false};
      case 3:
        return fs::Entry{
            .name = "dir" + n, .ext = "", .size = 0, .mtime_ms = i % 10, .is_dir = true, .hidden = i % 4 == 3};
      case 4:
        // The invalid bytes force an exact_name field, and the size is the largest 64-bit value,
        // which has the longest number text.
        return fs::Entry{.name = "bad\xff" + n + ".x\xfe",
                         .ext = "x\xef\xbf\xbd",
                         .size = ~std::uint64_t{0},
                         .mtime_ms = 9,
                         .is_dir = false,
                         .hidden = false};
      default:
        return fs::Entry{.name = "." + n,
                         .ext = "",
                         .size = big % 100000,
                         .mtime_ms = ~std::uint64_t{0},
                         .is_dir = false,
                         .hidden = true};
    }
  };
  // The counts straddle 16384 and go past twice it, so the joins between stretches of entries fall
  // just before, on and just after an entry.
  for (const std::size_t count : {16383u, 16384u, 16385u, 40961u}) {
    fs::Listing l;
    l.path = "/data";
    l.parent = "/";
    std::string expected = R"({"path":"/data","parent":"/","entries":[)";
    for (std::size_t i = 0; i < count; ++i) {
      l.entries.push_back(entry(i));
      if (i > 0) expected += ',';
      // The expected text is the head, each entry's own to_json joined by commas, then the tail. A
      // lost comma or a misplaced stretch changes it.
      expected += base::to_json(l.entries.back());
    }
    expected += R"(],"walk_ms":0,"free_bytes":null,"total_bytes":null})";
    const std::string text = base::to_json(l);
    // The lengths are compared first. The byte check then reports only the first differing offset
    // instead of printing megabytes.
    ASSERT_EQ(text.size(), expected.size()) << count << " entries";
    EXPECT_TRUE(text == expected) << count << " entries: first difference at byte "
                                  << std::ranges::mismatch(text, expected).in1 - text.begin();
    EXPECT_EQ(nlohmann::json::parse(text)["entries"].size(), count);
    // Rows that borrow their texts are laid out the same way and give the same text.
    fs::ListingView view{l.path, l.parent, {}, l.walk_ms, l.free_bytes, l.total_bytes, nullptr};
    for (const fs::Entry& e : l.entries)
      view.entries.push_back({e.name, e.ext, e.size, e.mtime_ms, e.is_dir, e.hidden});
    const std::string view_text = base::to_json(view);
    EXPECT_TRUE(view_text == expected) << count << " borrowed entries: first difference at byte "
                                       << std::ranges::mismatch(view_text, expected).in1 - view_text.begin();
  }
}

TEST(ListLocal, FoldersAroundTheRunLengthKeepEveryEntryInOrder) {
  // The counts straddle 256 and 1024 and cover an empty folder and a single entry. Each count gets
  // a fresh TempDir.
  for (const int count : {0, 1, 255, 256, 257, 1023, 1024, 1025, 2048, 3 * 1024 + 7}) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
    for (int i = 0; i < count; ++i) {
      // Odd indexes get ".Dat", so ext "dat" tests lower-casing. Every eleventh index, starting at
      // 5, is a folder: "n5.Dat" is a folder, so it has an empty ext and size 0.
      const std::string name = t / ("d/n" + std::to_string(i) + (i % 2 ? ".Dat" : ""));
      if (i % 11 == 5) {
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        continue;
      }
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // Writes i % 9 bytes of the eight-letter text: i = 16 gives 7 bytes, and i = 9 gives an
      // empty file.
      EXPECT_EQ(::write(fd, "abcdefgh", static_cast<std::size_t>(i % 9)), i % 9);
      ::close(fd);
    }
    const auto l = must_list(t / "d");
    std::string names;
    for (const auto& e : l.entries) names += e.name + "\n";
    // ls -f prints names unsorted, in directory order, including "." and "..", which grep drops.
    // The listing must match that order exactly.
    EXPECT_EQ(names, run_capture("ls -f '" + t / "d" + "' | grep -v '^\\.\\.\\?$'")) << count;
    ASSERT_EQ(l.entries.size(), static_cast<std::size_t>(count));
    for (const auto& e : l.entries) {
      // stoi reads the index after "n" and stops at ".Dat".
      const int i = std::stoi(e.name.substr(1));
      const bool dir = i % 11 == 5;
      EXPECT_EQ(e.is_dir, dir) << count << ' ' << e.name;
      EXPECT_EQ(e.size, dir ? 0u : static_cast<std::uint64_t>(i % 9)) << count << ' ' << e.name;
      EXPECT_EQ(e.ext, !dir && i % 2 ? "dat" : "") << count << ' ' << e.name;
      // Fresh files have a positive mtime, so 0 would mean a lost time.
      EXPECT_GT(e.mtime_ms, 0u) << count << ' ' << e.name;
    }
  }
}

// Entries removed while the folder is listed are left out without a trace: what is
// listed is in the folder's order, each entry with its own figures, and never an empty
// place where a removed one was.
TEST(ListLocal, EntriesRemovedDuringTheListingLeaveNoGaps) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
  constexpr int kFiles = 6000;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((t / ("d/f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "abcdefgh", static_cast<std::size_t>(i % 9)), i % 9);
    ::close(fd);
  }
  // The folder's own order, captured before any removal, is the reference the listing must follow.
  const std::string before = run_capture("ls -f '" + t / "d" + "' | grep -v '^\\.\\.\\?$'");
  std::vector<std::string> order;
  for (std::size_t at = 0, nl; (nl = before.find('\n', at)) != std::string::npos; at = nl + 1)
    order.push_back(before.substr(at, nl - at));
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));

  // Removes every other name in that order while the listing runs, so some entries vanish between
  // being read and being examined.
  std::thread remover([&] {
    for (std::size_t k = 0; k < order.size(); k += 2) ::unlink((t / ("d/" + order[k])).c_str());
  });
  const auto l = must_list(t / "d");
  remover.join();

  // at only moves forward through order. Each listed name must be found after the previous match,
  // which proves the order and rules out repeats.
  std::size_t at = 0;
  for (const auto& e : l.entries) {
    ASSERT_FALSE(e.name.empty()) << "an empty entry after " << at << " of " << order.size();
    while (at < order.size() && order[at] != e.name) ++at;
    ASSERT_LT(at, order.size()) << e.name << " is out of the folder's order";
    // Each size must still belong to its own file: f13 has 13 % 9 = 4 bytes.
    EXPECT_EQ(e.size, static_cast<std::uint64_t>(std::stoi(e.name.substr(1)) % 9)) << e.name;
    ++at;
  }
  // The 3000 odd positions are never removed, so at least half the files must be listed.
  EXPECT_GE(l.entries.size(), order.size() / 2) << "every file that stayed is listed";
}

TEST(ListLocal, ExtensionRule) {
  TempDir t;
  struct Case {
    const char* name;
    const char* ext;
  };
  // The rule is the text after the last dot, lower-cased, except that a lone leading dot marks a
  // hidden name with no extension. "..bashrc" has a dot after its first character, so its
  // extension is "bashrc". "ends." gives an empty extension, and non-ASCII letters are lower-cased
  // too.
  const Case cases[] = {
      {"Photo.JPG", "jpg"},
      {"archive.tar.gz", "gz"},
      {"A.TAR.GZ", "gz"},
      {"..bashrc", "bashrc"},
      {".bashrc", ""},
      {"README", ""},
      {"ends.", ""},
      {"\xc3\x84rger.\xc3\x84\xc3\x96", "\xc3\xa4\xc3\xb6"},
      {"x.\xce\xa3", "\xcf\x83"},  // Greek capital sigma lower-cases to σ, whatever the locale
  };
  for (const auto& c : cases) write_file(t / (std::string("d/") + c.name), "");
  const auto l = must_list(t / "d");
  for (const auto& c : cases) {
    const auto* e = find_entry(l, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->ext, c.ext) << c.name;
  }
}

TEST(ListLocal, LargeFolderKeepsTheFileSystemsOrder) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "big").c_str(), 0755), 0);
  for (int i = 0; i < 5000; ++i) {
    // Two names in three get ".txt", and every seventh file gets three bytes.
    const std::string name = t / ("big/f" + std::to_string(i) + (i % 3 ? ".txt" : ""));
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    if (i % 7 == 0) {
      EXPECT_EQ(::write(fd, "abc", 3), 3);
    }
    ::close(fd);
  }
  const auto l = must_list(t / "big");
  std::string names;
  for (const auto& e : l.entries) names += e.name + "\n";
  EXPECT_EQ(names, run_capture("ls -f '" + t / "big" + "' | grep -v '^\\.\\.\\?$'"));
  for (const auto& e : l.entries) {
    const int i = std::stoi(e.name.substr(1));
    EXPECT_EQ(e.size, i % 7 == 0 ? 3u : 0u) << e.name;
    EXPECT_EQ(e.ext, i % 3 ? "txt" : "") << e.name;
  }
}

TEST(ListLocal, EmptyFolderStillHasSpaceFigures) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "empty").c_str(), 0755), 0);
  // The space figures come from the file system, not from the entries, so an empty folder still
  // has them.
  const auto l = must_list(t / "empty");
  EXPECT_TRUE(l.entries.empty());
  ASSERT_TRUE(l.free_bytes.has_value());
  ASSERT_TRUE(l.total_bytes.has_value());
  EXPECT_GT(*l.total_bytes, 0u);
  EXPECT_LE(*l.free_bytes, *l.total_bytes);
}

TEST(ListLocal, FailuresNameThePathAsTheStepSawIt) {
  TempDir t;
  write_file(t / "file.txt", "x");
  ASSERT_EQ(::mkdir((t / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);

  struct Case {
    std::string given;
    std::string message;
  };
  // A missing object reports the path exactly as given, including the empty string and a dangling
  // link. A file reached through ".." reports its canonical path. An embedded NUL gives error 22
  // with the whole given path, NUL included.
  const Case cases[] = {
      // Missing: the path exactly as given, not canonicalised.
      {t / "sub/../missing/./x", t / "sub/../missing/./x: No such file or directory (os error 2)"},
      {t / "dangling", t / "dangling: No such file or directory (os error 2)"},
      {"", ": No such file or directory (os error 2)"},
      // Not a folder: the canonical path.
      {t / "sub/../file.txt", real(t / "file.txt") + ": Not a directory (os error 20)"},
      // A NUL byte cannot be part of any path.
      {std::string(t / "sub") + std::string(1, '\0') + "x",
       std::string(t / "sub") + std::string(1, '\0') + "x: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const auto l = fs::list_local(c.given);
    ASSERT_FALSE(l.has_value()) << c.given;
    EXPECT_EQ(l.error(), c.message);
  }
}

TEST(ListLocal, UnreadableFolderFailsWithItsCanonicalPath) {
  // Root is needed because setpriv switches to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the folder as another user";
  TempDir t;
  ASSERT_EQ(::mkdir((t / "locked").c_str(), 0755), 0);
  // The temp folder is opened up so user 65534 can reach the folder inside it.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string tool = testing_support::build_path("tools/ovk-invoke");
  // 0300 grants write and search but not read, so the folder can be entered but not listed.
  ASSERT_EQ(::chmod((t / "locked").c_str(), 0300), 0);
  int status = -1;
  // The request path ends in "/.", and the message must show the canonical form. The tool's exit
  // status must be 1, with the error as its only output.
  const std::string out = run_capture("setpriv --reuid=65534 --regid=65534 --clear-groups " + tool +
                                          " list_dir '{\"path\":\"" + t / "locked/." + "\"}' 2>&1",
                                      &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, real(t / "locked") + ": Permission denied (os error 13)\n");
}

// The delete, Trash, new-folder, rename and duplicate commands through the real command
// table, as the page calls them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "platform/fake_trash.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "xfer/transfers.hpp"

using nlohmann::json;
using testing_support::FakeTrash;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Punctuation, then the digits, then the letters with their capitals.
json ascii_ranks() {
  // Builds one rank per character code, indexed by code, 128 in all: codes below 0x20 and above
  // 0x7E get -1, every digit shares rank 100, a letter gets 200 plus its lower-case code so 'A'
  // and 'a' both rank 297, and any other printable character keeps its own code, so '.' ranks 46.
  json ranks = json::array();
  for (int c = 0; c < 128; ++c) {
    if (c < 0x20 || c > 0x7E) {
      ranks.push_back(-1);
    } else if (c >= '0' && c <= '9') {
      ranks.push_back(100);
    } else if (std::isalpha(c)) {
      ranks.push_back(200 + std::tolower(c));
    } else {
      ranks.push_back(c);
    }
  }
  return ranks;
}

// A columns reply's names, by entry index.
std::vector<std::string> names_column(const json& reply) {
  // Splits the joined "names" string at each '/', which no file name can contain, keeping empty
  // pieces: "a.txt/.b/sub" gives three names, a string with no '/' gives one, and an empty string
  // gives one empty name. The loop ends only after pushing the piece that runs to the end.
  std::vector<std::string> out;
  const std::string joined = reply["names"].get<std::string>();
  for (std::size_t from = 0;;) {
    const auto to = joined.find('/', from);
    out.push_back(joined.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  return out;
}

// The bare names of the folder's direct children, with no recursion; the iterator throws if the
// folder cannot be read.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Wires the real command table to a headless app through a router, so each test drives commands by
// name with JSON arguments. The shared state is registered first, then a FakeTrash built over
// t/holding is put in as the platform Trash; tests read its requests to prove what reached the
// Trash and set refuse_path to script a refusal.
class Commands : public ::testing::Test {
 protected:
  Commands() : router(app::command_table(), app) {
    app::register_shared_state(app.state());
    std::filesystem::create_directory(t / "holding");
    trash = std::make_shared<FakeTrash>(t / "holding");
    app.state().put<platform::Trash>(trash);
  }

  // The reply's JSON text, or "error: <message>".
  std::string call(const std::string& name, const json& args) {
    // The router answers through a callback, so the reply is captured here and the main loop is
    // run until it arrives; if it never does, the expectation fails and "no reply" makes the
    // caller's own comparison fail readably.
    std::optional<ipc::Reply> got;
    router.call(name, args.dump(), [&](ipc::Reply r) { got = std::move(r); });
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); }));
    if (!got) return "no reply";
    // A success is its JSON body, so a command with nothing to answer reads "null"; a failure's
    // body is its message.
    return got->ok() ? got->body : "error: " + got->body;
  }

  TempDir t;
  ipc::HeadlessApp app;
  ipc::Router router;
  std::shared_ptr<FakeTrash> trash;
};

}  // namespace

// Docs with its three files counts 4 and the link 1, giving removed 5; the link goes as itself,
// which the kept file under target proves, and the missing path gone adds to neither removed nor
// failed.
TEST_F(Commands, DeletePermanentReportsThroughTheBlockingPool) {
  for (const char* n : {"Docs/1", "Docs/2", "Docs/3"}) write_file(t / n, "x");
  write_file(t / "target/kept", "k");
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "link").c_str()), 0);
  EXPECT_EQ(json::parse(call("delete_permanent", {{"paths", {t / "Docs", t / "link", t / "gone"}}})),
            json::parse(R"({"removed":5,"failed":0,"placeholders":0,"failures":[]})"));
  EXPECT_EQ(read_file(t / "target/kept"), "k");
}

// Each list starts with a real file, so a refusal of the whole list with t/a still present shows
// every path is checked before the first removal. The archive cases refuse both a path inside a
// .zip and the archive root written X.ZIP!, so the match does not depend on case.
TEST_F(Commands, DeletesRefuseWhatIsNotAPlainLocalPath) {
  write_file(t / "a", "a");
  write_file(t / "x.zip", "not really");
  const struct {
    std::vector<std::string> paths;
    std::string message;
  } cases[] = {
      {{t / "a", "ovk://conn/a"}, "That operation is local-only for now"},
      {{t / "a", "relative/a"}, "relative/a: not an absolute path"},
      {{t / "a", t / "x.zip!/inner"}, t / "x.zip!/inner" + ": items inside an archive cannot be deleted"},
      {{t / "a", t / "X.ZIP!"}, t / "X.ZIP!" + ": items inside an archive cannot be deleted"},
      {{t / "a", "photos://IMG_1.jpg"}, "photos://IMG_1.jpg: items of the photo library cannot be deleted here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("delete_permanent", {{"paths", c.paths}}), "error: " + c.message);
    EXPECT_EQ(call("delete_to_trash", {{"paths", c.paths}}), "error: " + c.message);
  }
  EXPECT_EQ(read_file(t / "a"), "a");
  EXPECT_TRUE(trash->requests.empty());
}

// A path that names a folder through a dot segment is refused by both deletes before
// anything goes, the items listed before it included: "<dir>/chosen/.." is <dir> itself.
TEST_F(Commands, DeletesRefuseDotSegmentsBeforeAnythingGoes) {
  write_file(t / "first", "1");
  write_file(t / "work/chosen/a", "a");
  write_file(t / "work/b", "b");
  // Refused with and without a trailing slash; "/chosen/." names chosen rather than work, yet gets
  // the same refusal, so any dot segment is refused and not only one that climbs to a parent.
  for (const std::string tail : {"/chosen/..", "/chosen/../", "/chosen/.", "/chosen/./", "/."}) {
    const std::string path = t / "work" + tail;
    for (const char* command : {"delete_permanent", "delete_to_trash"}) {
      EXPECT_EQ(call(command, {{"paths", {t / "first", path}}}), "error: " + path + ": refusing to delete this folder")
          << command << " " << path;
      EXPECT_EQ(read_file(t / "first"), "1") << command << " " << path;
      EXPECT_EQ(read_file(t / "work/chosen/a"), "a") << command << " " << path;
      EXPECT_EQ(read_file(t / "work/b"), "b") << command << " " << path;
    }
  }
  EXPECT_TRUE(trash->requests.empty());
}

// The fake refuses t/two with "the Trash is full"; requests holding one and two but not three
// shows items are sent in order and the command stops at the first refusal, with one already gone
// and two and three in place. An empty list succeeds with nothing to do.
TEST_F(Commands, TrashStopsAtTheFirstItemThatCannotGo) {
  for (const char* n : {"one", "two", "three"}) write_file(t / n, n);
  trash->refuse_path = t / "two";
  EXPECT_EQ(call("delete_to_trash", {{"paths", {t / "one", t / "two", t / "three"}}}),
            "error: " + t / "two" + ": the Trash is full");
  EXPECT_EQ(trash->requests, (std::vector<std::string>{t / "one", t / "two"}));
  EXPECT_FALSE(std::filesystem::exists(t / "one"));
  EXPECT_EQ(read_file(t / "two"), "two");
  EXPECT_EQ(read_file(t / "three"), "three");
  EXPECT_EQ(call("delete_to_trash", {{"paths", json::array()}}), "null");
}

// Names holding either slash, and the empty name, are invalid; "." reports as an existing name; a
// missing parent gives the OS error and is not created; the leading and trailing spaces of " New
// folder " are kept, as is_directory on that exact name shows.
TEST_F(Commands, MakeDir) {
  write_file(t / "file", "");
  const struct {
    std::string parent, name, reply;
  } cases[] = {
      {t.path(), "a/b", "error: Invalid folder name"},
      {t.path(), "a\\b", "error: Invalid folder name"},
      {t.path(), "", "error: Invalid folder name"},
      {t.path(), ".", "error: . already exists"},
      {t.path(), "file", "error: file already exists"},
      {t / "missing", "x", "error: No such file or directory (os error 2)"},
      {"ovk://c/x", "y", "error: That operation is local-only for now"},
      {t.path(), " New folder ", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("make_dir", {{"parent", c.parent}, {"name", c.name}}), c.reply) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(t / " New folder "));
  EXPECT_FALSE(std::filesystem::exists(t / "missing"));
}

TEST_F(Commands, RenamePath) {
  write_file(t / "Report.txt", "r");
  write_file(t / "other.txt", "o");
  ASSERT_EQ(::symlink("/nonexistent/x", (t / "dangling").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat((t / "Report.txt").c_str(), &before), 0);
  const struct {
    std::string path, name, reply;
  } cases[] = {
      {"/", "x", "error: Cannot rename root"},
      {t / "Report.txt", "a/b", "error: Invalid name"},
      {t / "Report.txt", "", "error: Invalid name"},
      {t / "Report.txt", "other.txt", "error: other.txt already exists"},
      {t / "Report.txt", "Report.txt", "error: Report.txt already exists"},
      // A link that leads nowhere is still an item the rename must not replace.
      {t / "Report.txt", "dangling", "error: dangling already exists"},
      {t / "nothing", "x", "error: No such file or directory (os error 2)"},
      {"ovk://c/x", "y", "error: That operation is local-only for now"},
      {t / "Report.txt", "report.txt", "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("rename_path", {{"path", c.path}, {"newName", c.name}}), c.reply) << c.name;
  // The inode taken before the cases must match the one after the last, so the case-only rename is
  // proven a rename in place, not a copy.
  struct stat after {};
  ASSERT_EQ(::stat((t / "report.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(t / "other.txt"), "o");
  EXPECT_TRUE(std::filesystem::is_symlink(t / "dangling"));
}

// photo (2).jpg already exists, so the copy of photo.jpg takes (3) and leaves (2) alone. The
// number goes before the last extension only (archive.tar (2).gz), after the whole name of a dot
// file (.profile (2)), and Docs is copied with its subfolder.
TEST_F(Commands, DuplicateNamesAndContents) {
  write_file(t / "photo.jpg", "jpeg");
  write_file(t / "photo (2).jpg", "older copy");
  write_file(t / "Docs/a.txt", "a");
  write_file(t / "Docs/sub/b.txt", "b");
  write_file(t / "archive.tar.gz", "tgz");
  write_file(t / ".profile", "p");
  EXPECT_EQ(call("duplicate_paths", {{"paths", {t / "photo.jpg", t / "Docs", t / "archive.tar.gz", t / ".profile"}}}),
            "null");
  EXPECT_EQ(read_file(t / "photo (3).jpg"), "jpeg");
  EXPECT_EQ(read_file(t / "photo (2).jpg"), "older copy");
  EXPECT_EQ(read_file(t / "Docs (2)/a.txt"), "a");
  EXPECT_EQ(read_file(t / "Docs (2)/sub/b.txt"), "b");
  EXPECT_EQ(read_file(t / "archive.tar (2).gz"), "tgz");
  EXPECT_EQ(read_file(t / ".profile (2)"), "p");
  EXPECT_EQ(call("duplicate_paths", {{"paths", json::array()}}), "null");
}

// A folder's duplicate keeps the folder's permission bits less the umask, as a copy does.
TEST_F(Commands, ADuplicatedFolderKeepsItsBits) {
  // A mask of 022 clears only group and other write, which none of 0700, 0750 and 0500 has, so
  // each duplicate must show the source's bits exactly; 0500 also shows that a folder its owner
  // cannot write is still read and copied with its file.
  const mode_t old_mask = ::umask(022);
  for (const unsigned bits : {0700U, 0750U, 0500U}) {
    const std::string name = "private" + std::to_string(bits);
    write_file(t / (name + "/a.txt"), "a");
    ASSERT_EQ(::chmod((t / name).c_str(), bits), 0);
    EXPECT_EQ(call("duplicate_paths", {{"paths", {t / name}}}), "null");
    struct stat st {};
    ASSERT_EQ(::stat((t / (name + " (2)")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777U, bits) << name;
    EXPECT_EQ(read_file(t / (name + " (2)/a.txt")), "a");
  }
  ::umask(old_mask);
}

// The fifo comes first, so the whole command fails on it and keep.txt is not duplicated either;
// with the remote path second, the refusal comes before keep.txt is copied. names_in proves
// neither call left a "(2)" copy.
TEST_F(Commands, DuplicateStopsAtTheFirstFailureAndRefusesRemote) {
  write_file(t / "src/keep.txt", "k");
  ASSERT_EQ(::mkfifo((t / "src/pipe").c_str(), 0600), 0);
  EXPECT_EQ(call("duplicate_paths", {{"paths", {t / "src/pipe", t / "src/keep.txt"}}}),
            "error: " + t / "src/pipe" + ": not a regular file");
  EXPECT_EQ(call("duplicate_paths", {{"paths", {t / "src/keep.txt", "ovk://c/x"}}}),
            "error: That operation is local-only for now");
  EXPECT_EQ(names_in(t / "src"), (std::set<std::string>{"keep.txt", "pipe"}));
}

TEST_F(Commands, CancelTransfer) {
  auto transfers = app.state().get<xfer::Transfers>();
  ASSERT_NE(transfers, nullptr);
  const auto reg = xfer::register_transfer(*transfers);
  // An id that matches no registered transfer is answered with null and leaves the registered
  // transfer's flag down; its own id raises the flag.
  EXPECT_EQ(call("cancel_transfer", {{"id", 42}}), "null");
  EXPECT_FALSE(reg.cancel->load());
  EXPECT_EQ(call("cancel_transfer", {{"id", reg.id}}), "null");
  EXPECT_TRUE(reg.cancel->load());
}

namespace {

// Every item below `root` with a file's contents or a link's text, to show nothing moved.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();  // links not resolved
    if (e.is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[rel] = read_file(e.path());
    } else {
      out[rel] = "/";
    }
  }
  return out;
}

}  // namespace

TEST_F(Commands, ANulByteInAPathOrNameIsRefusedBeforeAnythingIsTouched) {
  write_file(t / "keep/inner.txt", "k");
  write_file(t / "keep/sub/deep.txt", "d");
  write_file(t / "dest/old.txt", "o");
  // A one-character string holding NUL, built from a count because a string made from the literal
  // "\0" would be empty.
  const std::string nul(1, '\0');
  // Cut at the NUL, each of these names an existing item.
  const std::string keep = t / "keep" + nul + "/not-this";
  const std::string inner = t / "keep/inner.txt" + nul + "x";
  const std::string dest = t / "dest" + nul + "x";
  const auto before = snapshot(t.path());
  const json no_decisions = json::object();
  const struct {
    std::string command;
    json args;
    // The argument the error must name, NUL and all.
    std::string offending;
  } cases[] = {
      {"delete_permanent", {{"paths", {keep}}}, keep},
      {"delete_to_trash", {{"paths", {t / "keep/inner.txt", keep}}}, keep},
      {"plan_transfer", {{"sources", {keep}}, {"destDir", t / "dest"}}, keep},
      {"plan_transfer", {{"sources", {t / "keep"}}, {"destDir", dest}}, dest},
      {"start_transfer",
       {{"op", "move"},
        {"sources", {keep}},
        {"destDir", t / "dest"},
        {"decisions", no_decisions},
        {"totalFiles", 2},
        {"totalBytes", 2}},
       keep},
      {"start_transfer",
       {{"op", "copy"},
        {"sources", {t / "keep"}},
        {"destDir", t / "dest"},
        {"decisions", {{t / "dest/keep" + nul, "overwrite"}}},
        {"totalFiles", 2},
        {"totalBytes", 2}},
       t / "dest/keep" + nul},
      {"duplicate_paths", {{"paths", {keep}}}, keep},
      {"make_dir", {{"parent", t.path()}, {"name", "new" + nul + "folder"}}, "new" + nul + "folder"},
      {"make_dir", {{"parent", dest}, {"name", "n"}}, dest},
      {"rename_path", {{"path", t / "keep/inner.txt"}, {"newName", "ok" + nul + "nul"}}, "ok" + nul + "nul"},
      {"rename_path", {{"path", inner}, {"newName", "renamed"}}, inner},
      {"list_dir", {{"path", keep}}, keep},
      {"dir_size", {{"path", keep}}, keep},
      {"read_slice", {{"path", inner}, {"offset", 0}, {"len", 1}}, inner},
      {"temp_extract", {{"path", t / "a.zip!/b" + nul}}, t / "a.zip!/b" + nul},
      {"copy_files", {{"paths", {inner}}}, inner},
      {"open_with_apps", {{"path", inner}}, inner},
      {"open_with",
       {{"app", "editor.desktop" + nul + "x"}, {"paths", {t / "keep/inner.txt"}}},
       "editor.desktop" + nul + "x"},
      {"open_with", {{"app", "editor.desktop"}, {"paths", {inner}}}, inner},
      {"quick_look", {{"path", inner}}, inner},
      {"native_info", {{"path", inner}}, inner},
      {"open_in_editor", {{"path", inner}}, inner},
  };
  // Each command must refuse with EINVAL naming the offending argument: cut at the NUL, keep would
  // name t/keep and inner t/keep/inner.txt, so acting on the shortened path would change the tree,
  // which the snapshot comparison and the empty Trash requests rule out.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), "error: " + c.offending + ": Invalid argument (os error 22)") << c.command;
  }
  EXPECT_EQ(snapshot(t.path()), before);
  EXPECT_TRUE(trash->requests.empty());
}

TEST_F(Commands, FolderCommandsRefuseRelativeAndPhotoPaths) {
  // Run from inside a folder holding every relative name, so a path resolved against the
  // working folder would find something to act on.
  write_file(t / "work/a.txt", "a");
  write_file(t / "work/sub/b.txt", "b");
  const auto before = snapshot(t.path());
  // The working folder is saved here and restored before the snapshot, since the process's current
  // directory outlasts the test.
  const std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir((t / "work").c_str()), 0);
  const struct {
    std::string command;
    json args;
    std::string message;
  } cases[] = {
      {"make_dir", {{"parent", "sub"}, {"name", "new"}}, "sub: not an absolute path"},
      {"make_dir", {{"parent", ""}, {"name", "new"}}, ": not an absolute path"},
      {"make_dir",
       {{"parent", "photos://"}, {"name", "new"}},
       "photos://: folders cannot be made in the photo library here"},
      {"rename_path", {{"path", "a.txt"}, {"newName", "c.txt"}}, "a.txt: not an absolute path"},
      {"rename_path", {{"path", "sub/b.txt"}, {"newName", "c.txt"}}, "sub/b.txt: not an absolute path"},
      {"rename_path",
       {{"path", "photos://IMG_1.jpg"}, {"newName", "c.jpg"}},
       "photos://IMG_1.jpg: items of the photo library cannot be renamed here"},
      // Every path is looked at before the first copy.
      {"duplicate_paths", {{"paths", {t / "work/a.txt", "a.txt"}}}, "a.txt: not an absolute path"},
      {"duplicate_paths",
       {{"paths", {t / "work/a.txt", "photos://IMG_1.jpg"}}},
       "photos://IMG_1.jpg: items of the photo library cannot be duplicated here"},
  };
  // The empty parent is refused like a relative one, with nothing before the colon in its message.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), "error: " + c.message) << c.args.dump();
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  EXPECT_EQ(snapshot(t.path()), before);
}

TEST_F(Commands, ListDirAnswersInColumnsOnlyWhenAsked) {
  write_file(t / "work/a.txt", "abc");
  write_file(t / "work/.b", "");
  write_file(t / "work/sub/c", "c");
  // walk_ms and the volume's free and total bytes can differ from call to call, so they are
  // dropped before two listings are compared.
  const auto without_timing = [](json j) {
    j.erase("walk_ms");
    j.erase("free_bytes");
    j.erase("total_bytes");
    return j;
  };
  const json plain = json::parse(call("list_dir", {{"path", t / "work"}}));
  ASSERT_EQ(plain["entries"].size(), 3u);
  EXPECT_EQ(without_timing(json::parse(call("list_dir", {{"path", t / "work"}, {"columns", false}}))),
            without_timing(plain));
  EXPECT_EQ(without_timing(json::parse(call("list_dir", {{"path", t / "work"}, {"columns", nullptr}}))),
            without_timing(plain));
  // columns true replaces entries with a count and the '/'-joined names.
  const json columns = json::parse(call("list_dir", {{"path", t / "work"}, {"columns", true}}));
  EXPECT_FALSE(columns.contains("entries"));
  EXPECT_EQ(columns["count"], 3);
  // Only the length is compared, leaving the order of the three names open: 12 characters is three
  // names, .b included, and two slashes.
  EXPECT_EQ(columns["names"].get<std::string>().size(), std::string("a.txt/.b/sub").size());
  EXPECT_EQ(call("list_dir", {{"path", t / "work"}, {"columns", "yes"}}),
            "error: invalid args `columns` for command `list_dir`: invalid type: string \"yes\", expected a boolean");
  // A failure reads the same in either form.
  EXPECT_EQ(call("list_dir", {{"path", t / "gone"}, {"columns", true}}), call("list_dir", {{"path", t / "gone"}}));
}

TEST_F(Commands, ListFirstScreenAnswersTheFirstRowsAsColumns) {
  for (int i = 1; i <= 30; ++i) write_file(t / ("many/n" + std::to_string(i) + ".txt"), std::string(i, 'x'));
  write_file(t / "many/.hidden", "");
  const json ask = {{"path", t / "many"},   {"rows", 5},          {"min_count", 10}, {"ranks", ascii_ranks()},
                    {"show_hidden", false}, {"dirs_first", true}, {"by_ext", false}, {"folders_desc", false},
                    {"files_desc", false}};
  // read counts all 31 entries, shown drops .hidden since show_hidden is false, and count is the 5
  // rows asked for. The pick is n1.txt to n5.txt rather than n1, n10, n11 and so on, so runs of
  // digits, which share one rank, order by value.
  const json got = json::parse(call("list_first_screen", ask));
  EXPECT_EQ(got["first"], true);
  EXPECT_EQ(got["read"], 31);
  EXPECT_EQ(got["shown"], 30);
  EXPECT_EQ(got["count"], 5);
  const auto names = names_column(got);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"n1.txt", "n2.txt", "n3.txt", "n4.txt", "n5.txt"}));

  json descending = ask;
  descending["files_desc"] = true;
  // Descending picks n26.txt to n30.txt; only the length of the joined names, five of 7 characters
  // and four slashes, 39, is checked.
  EXPECT_EQ(json::parse(call("list_first_screen", descending))["names"].get<std::string>().size(),
            std::string("n26.txt/n27.txt/n28.txt/n29.txt/n30.txt").size());
  json few = ask;
  // min_count 32 exceeds the 31 entries read, so no first screen is given.
  few["min_count"] = 32;
  EXPECT_EQ(json::parse(call("list_first_screen", few)), json::parse(R"({"first":false})"));
  json quick = ask;
  // A min_status_ms of 60 000 also turns the first screen down for this folder.
  quick["min_status_ms"] = 60'000;
  EXPECT_EQ(json::parse(call("list_first_screen", quick)), json::parse(R"({"first":false})"));
  json bad = ask;
  // Giving 'A', code 65, the rank -1 gets the whole table refused.
  bad["ranks"][65] = -1;
  EXPECT_EQ(call("list_first_screen", bad), "error: list_first_screen: bad rank table");
  json missing = ask;
  missing.erase("by_ext");
  EXPECT_EQ(call("list_first_screen", missing),
            "error: invalid args `by_ext` for command `list_first_screen`: command list_first_screen missing required "
            "key by_ext");
}

// Asked beside a folder's listing, the same pick comes as the places of those entries in
// the listing itself, for each order the page asks under.
TEST_F(Commands, ListDirGivesThePlacesOfItsFirstRowsWhenAsked) {
  // Every third file, n3, n6 and so on, gets .md, so sorting by extension changes the pick; a
  // subfolder and a hidden file give dirs_first and show_hidden something to act on.
  for (int i = 1; i <= 30; ++i) write_file(t / ("many/n" + std::to_string(i) + (i % 3 ? ".txt" : ".md")), "");
  write_file(t / "many/.hidden", "");
  ASSERT_EQ(::mkdir((t / "many/sub").c_str(), 0755), 0);
  const json base = {{"rows", 4},          {"min_count", 10}, {"ranks", ascii_ranks()}, {"show_hidden", false},
                     {"dirs_first", true}, {"by_ext", false}, {"folders_desc", false},  {"files_desc", false}};
  // The first pair changes nothing; each other pair flips one option of base.
  for (const auto& [key, value] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"by_ext", true}, {"files_desc", true}, {"show_hidden", true}, {"dirs_first", false}}) {
    json first_rows = base;
    if (!key.empty()) first_rows[key] = value;
    const json listed =
        json::parse(call("list_dir", {{"path", t / "many"}, {"columns", true}, {"first_rows", first_rows}}));
    ASSERT_TRUE(listed.contains("first_rows")) << key;
    const auto names = names_column(listed);
    std::set<std::string> placed;
    std::int64_t last = -1;
    // first_rows holds indexes into the names column, strictly increasing, and the names they
    // reach must be the set list_first_screen picks on its own with the same options.
    for (const json& at : listed["first_rows"]) {
      EXPECT_GT(at.get<std::int64_t>(), last) << key;
      last = at.get<std::int64_t>();
      placed.insert(names.at(at.get<std::size_t>()));
    }
    json alone = first_rows;
    alone["path"] = t / "many";
    const auto picked = names_column(json::parse(call("list_first_screen", alone)));
    EXPECT_EQ(placed, std::set<std::string>(picked.begin(), picked.end())) << key;
  }

  // A folder large enough for its columns to be laid out in pieces: the pick is one of them.
  for (int i = 0; i < 16'400; ++i) write_file(t / ("huge/h" + std::to_string(i * 7919 % 16'400) + ".txt"), "");
  json huge = base;
  huge["rows"] = 3;
  const json listed = json::parse(call("list_dir", {{"path", t / "huge"}, {"columns", true}, {"first_rows", huge}}));
  // 7919 and 16 400 share no factor, so i * 7919 % 16 400 takes each value from 0 to 16 399 once:
  // every name h0 to h16399 is written once, in scrambled order, with i = 1 writing h7919.
  ASSERT_EQ(listed["count"], 16'400);
  const auto names = names_column(listed);
  std::vector<std::string> placed;
  for (const json& at : listed["first_rows"]) placed.push_back(names.at(at.get<std::size_t>()));
  // Sorted, since only which three names are picked is fixed: h0, h1 and h2.
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::string>{"h0.txt", "h1.txt", "h2.txt"}));

  // None for a small folder, for the object form, nor without the ask.
  json few = base;
  // 40 is more than the 32 entries in many, so no pick; nor is one given without columns, nor
  // without first_rows.
  few["min_count"] = 40;
  EXPECT_FALSE(json::parse(call("list_dir", {{"path", t / "many"}, {"columns", true}, {"first_rows", few}}))
                   .contains("first_rows"));
  EXPECT_FALSE(json::parse(call("list_dir", {{"path", t / "many"}, {"first_rows", base}})).contains("first_rows"));
  EXPECT_FALSE(json::parse(call("list_dir", {{"path", t / "many"}, {"columns", true}})).contains("first_rows"));
  // A name the rank table cannot order leaves the pick undecided.
  write_file(t / "many/\xc3\xa9t\xc3\xa9.txt", "");
  // The name's bytes above 0x7F lie outside the 128-entry table, so no pick is given while the
  // listing itself still succeeds.
  EXPECT_FALSE(json::parse(call("list_dir", {{"path", t / "many"}, {"columns", true}, {"first_rows", base}}))
                   .contains("first_rows"));

  json bad = base;
  bad["ranks"][65] = -1;
  EXPECT_EQ(call("list_dir", {{"path", t / "many"}, {"columns", true}, {"first_rows", bad}}),
            "error: invalid args `first_rows` for command `list_dir`: first_rows: bad rank table");
  json none = base;
  // rows 0 lies outside the range 1 to 1024 that the message states.
  none["rows"] = 0;
  EXPECT_EQ(call("list_dir", {{"path", t / "many"}, {"columns", true}, {"first_rows", none}}),
            "error: invalid args `first_rows` for command `list_dir`: first_rows: rows must be 1 to 1024");
}

// Names that are not UTF-8 through the real router: the listing gives each entry a form
// that names its bytes, and every command sent that form acts on that file, never on the
// valid name that shows the same.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/utf8.hpp"
#include "capture.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

// Raw bytes that are not valid UTF-8, so the listing cannot show them as they are and must give
// them an exact form as well.
const std::string kRaw = "\xff\xfe";                        // not UTF-8
const std::string kLookAlike = "\xEF\xBF\xBD\xEF\xBF\xBD";  // U+FFFD twice: how kRaw shows
const std::string kRawForm = "\xEF\x9F\xBF\xEF\x9F\xBE";    // kRaw's exact form

// Maps each direct child of dir to its contents, or "<dir>" for a folder, without descending into
// folders. Names are kept as raw bytes, so kRaw and kLookAlike stay two separate keys even though
// they show the same.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_directory() ? "<dir>" : read_file(e.path());
  return out;
}

class ExactNames : public xfer_test::Transfers {
 public:
  using Transfers::call;
  using Transfers::run;

 protected:
  // Each test starts with both files side by side in t/d; a lossy listing shows the two with the
  // same name.
  ExactNames() {
    write_file(t / ("d/" + kRaw), "raw");
    write_file(t / ("d/" + kLookAlike), "look-alike");
  }

  // Lists a folder as objects or as columns. Whatever bytes the names hold, the response body must
  // be valid UTF-8. On failure the expectations record the error and an empty Json is returned.
  Json list(const std::string& path, bool columns) {
    const auto r = call("list_dir", {{"path", path}, {"columns", columns}});
    EXPECT_TRUE(r.ok()) << r.body;
    EXPECT_TRUE(base::is_valid_utf8(r.body)) << r.body;
    return r.ok() ? Json::parse(r.body) : Json();
  }

  // The folder's path as the listing gives it, which the page joins names to.
  std::string folder() { return list(t / "d", false).at("path").get<std::string>(); }

  // Scratch root shared by the fixture and its tests; the constructor fills its d folder.
  TempDir t;
};

TEST_F(ExactNames, BothListingFormsShowLossilyAndAddressExactly) {
  const Json objects = list(t / "d", false);
  std::map<std::string, Json> by_form;
  // Keys each entry by its exact_name when it has one, else by its name. Two distinct keys show
  // that the raw file's form differs from the look-alike's name.
  for (const Json& e : objects.at("entries")) by_form[e.value("exact_name", e.at("name").get<std::string>())] = e;
  ASSERT_EQ(by_form.size(), 2u) << objects;
  EXPECT_EQ(by_form.at(kRawForm).at("name"), kLookAlike);
  EXPECT_FALSE(by_form.at(kLookAlike).contains("exact_name")) << "a valid name is its own form";

  const Json cols = list(t / "d", true);
  ASSERT_TRUE(cols.contains("exact_names")) << cols;
  const std::string names = cols.at("names");
  // Both files show as kLookAlike, and the names are joined by "/", which cannot occur inside a
  // file name.
  EXPECT_EQ(names, kLookAlike + "/" + kLookAlike);
  ASSERT_EQ(cols.at("exact_names").size(), 1u) << cols;
  const auto only = cols.at("exact_names").begin();
  EXPECT_EQ(only.value(), kRawForm);
  // Each key of exact_names is an entry's index written in decimal; with two entries it must be 0
  // or 1.
  const std::size_t i = std::stoul(only.key());
  ASSERT_LT(i, 2u);
  // The raw file's row in the object listing must sit at that same index, so both forms list the
  // entries in one order.
  const auto row = std::find_if(objects.at("entries").begin(), objects.at("entries").end(),
                                [](const Json& e) { return e.contains("exact_name"); });
  EXPECT_EQ(static_cast<std::size_t>(row - objects.at("entries").begin()), i) << "both forms in the same order";
}

TEST_F(ExactNames, CommandsActOnTheFileTheyName) {
  // Each command on one of the two, then what is left: the other file is untouched.
  struct Case {
    const char* what;
    // Receives the fixture, the folder path as the listing gives it, and the form chosen for the
    // target.
    std::function<void(ExactNames&, const std::string& dir, const std::string& form)> run;
    // Receives the target's bytes, the other file's bytes, the target's contents and the other's
    // contents, and returns what files_in should find in d afterwards.
    std::function<std::map<std::string, std::string>(const std::string& bytes, const std::string& other_bytes,
                                                     const std::string& contents, const std::string& other)>
        left;
  };
  const std::vector<Case> cases = {
      {"delete_permanent",
       [](ExactNames& x, const std::string& dir, const std::string& form) {
         const auto r = x.call("delete_permanent", {{"paths", {dir + "/" + form}}});
         ASSERT_TRUE(r.ok()) << r.body;
         EXPECT_EQ(Json::parse(r.body).at("removed"), 1) << r.body;
       },
       [](const std::string&, const std::string& o, const std::string&, const std::string& oc) {
         return std::map<std::string, std::string>{{o, oc}};
       }},
      {"rename_path",
       [](ExactNames& x, const std::string& dir, const std::string& form) {
         const auto r = x.call("rename_path", {{"path", dir + "/" + form}, {"newName", "renamed"}});
         ASSERT_TRUE(r.ok()) << r.body;
       },
       [](const std::string&, const std::string& o, const std::string& c, const std::string& oc) {
         return std::map<std::string, std::string>{{o, oc}, {"renamed", c}};
       }},
      {"duplicate_paths",
       [](ExactNames& x, const std::string& dir, const std::string& form) {
         const auto r = x.call("duplicate_paths", {{"paths", {dir + "/" + form}}});
         ASSERT_TRUE(r.ok()) << r.body;
       },
       [](const std::string& b, const std::string& o, const std::string& c, const std::string& oc) {
         // The duplicate lands beside the original under the target's own bytes plus " (2)", with
         // the same contents.
         return std::map<std::string, std::string>{{b, c}, {o, oc}, {b + " (2)", c}};
       }},
      {"move into a folder",
       [](ExactNames& x, const std::string& dir, const std::string& form) {
         // Creates the folder inside the listed folder, so dir must already name the real d.
         ASSERT_EQ(::mkdir((dir + "/into").c_str(), 0755), 0);
         const Json done = x.run("move", {dir + "/" + form}, dir + "/into");
         EXPECT_EQ(done.at("ok"), true) << done;
       },
       [](const std::string&, const std::string& o, const std::string&, const std::string& oc) {
         return std::map<std::string, std::string>{{o, oc}, {"into", "<dir>"}};
       }},
  };
  // When raw is true, the non-UTF-8 file is addressed through its exact form; when false, the
  // valid look-alike is addressed by its plain name.
  for (const bool raw : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (raw ? " on the name that is not UTF-8" : " on the valid look-alike"));
      TempDir here;
      write_file(here / ("d/" + kRaw), "raw");
      write_file(here / ("d/" + kLookAlike), "look-alike");
      // A fresh folder per case, and the path is taken from its listing, so the joined path
      // matches what the page would send.
      const Json l = list(here / "d", false);
      const std::string dir = l.at("path");
      std::string form;
      for (const Json& e : l.at("entries")) {
        const bool is_raw = e.contains("exact_name");
        // Picks the entry whose having an exact_name matches raw. For the valid file, value falls
        // back to its name.
        if (is_raw == raw) form = e.value("exact_name", e.at("name").get<std::string>());
      }
      // An empty form means no entry of the wanted kind was listed.
      ASSERT_FALSE(form.empty()) << l;
      c.run(*this, dir, form);
      const std::string bytes = raw ? kRaw : kLookAlike, other = raw ? kLookAlike : kRaw;
      // For example, with raw true and delete_permanent, the expected map is just {kLookAlike:
      // "look-alike"}.
      EXPECT_EQ(files_in(here / "d"), c.left(bytes, other, raw ? "raw" : "look-alike", raw ? "look-alike" : "raw"));
      // A move also has to place the target in "into" under its original bytes and contents.
      if (std::string(c.what) == "move into a folder") {
        EXPECT_EQ(files_in(here / "d/into"), (std::map<std::string, std::string>{{bytes, raw ? "raw" : "look-alike"}}));
      }
    }
  }
}

TEST_F(ExactNames, ReadingAndSizingNameTheirOwnFile) {
  const std::string dir = folder();
  // The exact form reaches the raw file: a len of 100 returns its three bytes "raw".
  const auto slice = call("read_slice", {{"path", dir + "/" + kRawForm}, {"offset", 0}, {"len", 100}});
  ASSERT_TRUE(slice.ok()) << slice.body;
  EXPECT_EQ(slice.body, "raw");
  const auto other = call("read_slice", {{"path", dir + "/" + kLookAlike}, {"offset", 0}, {"len", 100}});
  EXPECT_EQ(other.body, "look-alike");

  // A folder whose own name is not UTF-8: its listing's path joins to its children.
  write_file(t / ("d/" + kRaw + "dir/inner.txt"), "inner");
  // The folder named kRaw followed by "dir" is addressed by kRaw's form with the ASCII suffix left
  // as it is.
  const Json inside = list(dir + "/" + kRawForm + "dir", false);
  EXPECT_EQ(inside.at("path"), dir + "/" + kRawForm + "dir");
  // The path the listing returned must work as input again; dir_size finds the one file inside.
  const auto size = call("dir_size", {{"path", inside.at("path").get<std::string>()}});
  ASSERT_TRUE(size.ok()) << size.body;
  EXPECT_EQ(Json::parse(size.body).at("files"), 1) << size.body;
  const auto inner =
      call("read_slice", {{"path", inside.at("path").get<std::string>() + "/inner.txt"}, {"offset", 0}, {"len", 9}});
  EXPECT_EQ(inner.body, "inner");
}

TEST_F(ExactNames, CopyConflictsAreKeyedByTheExactForm) {
  // The destination holds both names; a copy of each source brings a conflict keyed by
  // its own form, and a decision on that key reaches only that file.
  write_file(t / ("dest/" + kRaw), "old raw");
  write_file(t / ("dest/" + kLookAlike), "old look-alike");
  const std::string dir = folder();
  // Both sources map to names already present in dest, so each one must raise its own conflict.
  const Json p = plan({dir + "/" + kRawForm, dir + "/" + kLookAlike}, t / "dest");
  ASSERT_TRUE(p.is_object()) << p;
  ASSERT_EQ(p.at("conflicts").size(), 2u) << p;
  std::set<std::string> keys;
  for (const Json& c : p.at("conflicts")) {
    keys.insert(c.at("dest").get<std::string>());
    EXPECT_EQ(c.at("name"), kLookAlike) << c;
  }
  // Conflict keys are compared against the resolved destination path, so a canonical path is built
  // here.
  const std::string dest = stdfs::canonical(t / "dest").string();
  EXPECT_EQ(keys, (std::set<std::string>{dest + "/" + kRawForm, dest + "/" + kLookAlike}));
  // Overwrite goes to the raw file's key and skip to the look-alike's key; if the keys were mixed
  // up, the final contents would differ.
  const Json done = run("copy", {dir + "/" + kRawForm, dir + "/" + kLookAlike}, t / "dest",
                        Json{{dest + "/" + kRawForm, "overwrite"}, {dest + "/" + kLookAlike, "skip"}});
  EXPECT_EQ(done.at("ok"), true) << done;
  // The raw file is replaced by the source's "raw", while the look-alike keeps its old text.
  EXPECT_EQ(files_in(t / "dest"), (std::map<std::string, std::string>{{kRaw, "raw"}, {kLookAlike, "old look-alike"}}));
}

}  // namespace

namespace {

TEST_F(ExactNames, AFormThatSpellsAnotherTextIsRefused) {
  // "é" spelled as two escapes would name the same bytes as "é" itself: refused, and so
  // the valid file of that name is not touched either.
  write_file(t / "d/\xC3\xA9", "e-acute");
  const std::string dir = folder();
  const std::string spelled = dir + "/\xEF\x9F\x83\xEF\x9E\xA9";
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"delete_permanent", {{"paths", {spelled}}}},
      {"read_slice", {{"path", spelled}, {"offset", 0}, {"len", 4}}},
      {"rename_path", {{"path", spelled}, {"newName", "x"}}},
      {"start_transfer",
       {{"op", "copy"},
        {"sources", {dir + "/" + kRawForm}},
        {"destDir", t / "d"},
        {"decisions", {{spelled, "skip"}}},
        {"totalFiles", 1},
        {"totalBytes", 3}}},
  };
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok()) << c.command << " " << r.body;
    // Every command fails with the path followed by the system's invalid-argument text.
    // start_transfer is refused even though the form appears only in a decision key.
    EXPECT_EQ(r.body, spelled + ": Invalid argument (os error 22)") << c.command;
  }
  EXPECT_EQ(read_file(t / "d/\xC3\xA9"), "e-acute");
  // Raw, look-alike and the valid file: none was deleted, renamed or copied.
  EXPECT_EQ(files_in(t / "d").size(), 3u);
}

}  // namespace

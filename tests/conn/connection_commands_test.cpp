// connections.json and the five connection commands, as the page calls them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/service_context.hpp"
#include "conn/connections_file.hpp"
#include "conn/secret.hpp"
#include "conn_fixture.hpp"

using nlohmann::json;
using testing_support::ConnCommands;
using testing_support::read_file;

namespace {

// Keys in field order, as the page reads them.
const std::string kDefaults = R"({"id":"a","name":"A","kind":"sftp","endpoint":"","bucket":"","region":"",)"
                              R"("host":"","port":0,"user":"","key_path":"","trust_new_host":false,"root":"",)"
                              R"("mount_kind":""})";

// Keeps only the permission bits, including setuid, setgid and sticky, so the value compares
// directly with octal modes such as 0600. A failed stat gives 0, which matches none of the modes
// the tests expect.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

// Each case overwrites connections.json and checks what list_connections answers. The accepted
// cases show that missing keys take the defaults in kDefaults, that a three-element array is read
// positionally, and that unknown keys such as "secret" or "extra" are dropped. Every refusal names
// the file and, where the text could be parsed that far, a line and column.
TEST_F(ConnCommands, FileReadingRules) {
  // Expected errors hold '@' in place of the file's path, because that path lies under a temporary
  // folder that is only known at run time.
  struct Case {
    std::string text;
    std::string answer;  // JSON of list_connections, or "error: <path>: …"
  } cases[] = {
      {"[]", "[]"},
      {R"([{"id":"a","name":"A","kind":"sftp"}])", "[" + kDefaults + "]"},
      {R"([["a","A","sftp"]])", "[" + kDefaults + "]"},
      {R"([{"kind":"sftp","secret":"hunter2","name":"A","id":"a","extra":{"x":[1]}}])", "[" + kDefaults + "]"},
      {"",
       "error: @: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
       "line 1 column 0"},
      {R"([["a","A"]])", "error: @: invalid length 2, expected struct Connection with 13 elements at line 1 column 10"},
      {R"([{"id":"a","name":"A"}])", "error: @: missing field `kind` at line 1 column 22"},
      {"[{\"id\":\"a\",\n\"name\":\"A\",\"kind\":\"s3\",\"port\":65536}]",
       "error: @: invalid value: integer `65536`, expected u16 at line 2 column 35"},
      {R"([{"id":"a","name":"A","kind":"s3","port":-1}])",
       "error: @: invalid value: integer `-1`, expected u16 at line 1 column 43"},
      {R"([{"id":"a","name":"A","kind":"s3","port":"22"}])",
       "error: @: invalid type: string \"22\", expected u16 at line 1 column 45"},
      {R"([{"id":"a","name":"A","kind":"s3","port":null}])",
       "error: @: invalid type: null, expected u16 at line 1 column 45"},
      {R"([{"id":"a","name":"A","kind":"s3","endpoint":null}])",
       "error: @: invalid type: null, expected a string at line 1 column 49"},
      {R"([{"id":"a","name":"A","kind":"s3","trust_new_host":1}])",
       "error: @: invalid type: integer `1`, expected a boolean at line 1 column 52"},
      {R"([{"id":"a","name":"A","kind":"s3","id":"b"}])", "error: @: duplicate field `id` at line 1 column 38"},
      {R"([["a","A","s3","","","","",0,"","",false,"","",7]])", "error: @: trailing characters at line 1 column 48"},
      {R"(["a"])", "error: @: invalid type: string \"a\", expected struct Connection at line 1 column 4"},
      {R"({"id":"a"})", "error: @: invalid type: map, expected a sequence at line 1 column 1"},
      {"[] []",
       "error: @: syntax error while parsing value - unexpected '['; expected end of input at line 1 column 4"},
      {"[{\"id\":\"\xFF\"}]", "error: @: stream did not contain valid UTF-8"},
  };
  // No reset happens between iterations, so each case depends only on the text it writes and not
  // on the case before it.
  for (const auto& c : cases) {
    put_file(c.text);
    std::string expected = c.answer;
    // Only the first '@' is replaced, which is enough because each expected message has exactly
    // one.
    if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, file());
    EXPECT_EQ(call("list_connections", json::object()), expected) << c.text;
  }
}

// Listing alone creates the folder with mode 0700 but does not create the file. The first change
// writes the file with mode 0600, and a later save keeps that mode.
TEST_F(ConnCommands, FolderIsMadePrivateAndTheFileOnlyBySaving) {
  EXPECT_EQ(call("list_connections", json::object()), "[]");
  EXPECT_EQ(mode_of(dir()), 040700 & 07777);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // An empty list is written as "[]", readable by the user alone.
  EXPECT_EQ(call("reorder_connections", {{"ids", json::array()}}), "null");
  EXPECT_EQ(read_file(file()), "[]");
  EXPECT_EQ(mode_of(file()), 0600);
  // The whole record, pretty-printed, keys in field order, text as UTF-8.
  EXPECT_EQ(save(record("", "\xC3\x89t\xC3\xA9", "ftp")), "t");
  EXPECT_EQ(read_file(file()),
            "[\n  {\n    \"id\": \"t\",\n    \"name\": \"\xC3\x89t\xC3\xA9\",\n    \"kind\": \"ftp\",\n"
            "    \"endpoint\": \"\",\n    \"bucket\": \"\",\n    \"region\": \"\",\n    \"host\": \"\",\n"
            "    \"port\": 0,\n    \"user\": \"\",\n    \"key_path\": \"\",\n    \"trust_new_host\": false,\n"
            "    \"root\": \"\",\n    \"mount_kind\": \"\"\n  }\n]");
  // Checked again after the rewrite, so replacing the file keeps its mode at 0600.
  EXPECT_EQ(mode_of(file()), 0600);
  // No temporary file is left beside it; only the lock file that its changes take.
  std::vector<std::string> names;
  // The folder's entries are sorted before comparison because directory_iterator gives no fixed
  // order.
  for (const auto& e : std::filesystem::directory_iterator(dir())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connections.json", "connections.json.lock"}));
}

// With neither XDG_CONFIG_HOME nor HOME set, no folder can be resolved. HOME has to be put back by
// hand, because the fixture's destructor restores only XDG_CONFIG_HOME.
TEST_F(ConnCommands, UnresolvableAndUnmakeableFolders) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  ::unsetenv("HOME");
  // If the call does not fail, ids() is streamed with the failure so the unexpected listing shows
  // in the output.
  EXPECT_TRUE(call("list_connections", json::object()).starts_with("error: config dir: ")) << ids();
  // HOME is put back only when it held something; if it was unset or empty it stays unset.
  if (!old_home.empty()) ::setenv("HOME", old_home.c_str(), 1);
  // A file where the folder's parent should be.
  testing_support::write_file(t / "blocked", "x");
  ::setenv("XDG_CONFIG_HOME", (t / "blocked").c_str(), 1);
  // The parent is a regular file, so making the app's folder under it fails with ENOTDIR. The
  // error carries the folder path and the OS text.
  EXPECT_EQ(call("list_connections", json::object()),
            "error: " + t / "blocked/com.pexmoor.orvanekestrune" + ": Not a directory (os error 20)");
}

// A malformed connection argument is refused before any file work, with the router's prefix naming
// the argument and the command. A three-element array is accepted and padded, as it is when the
// file is read. A fourteenth element is too many here, whereas in the file it counts as trailing
// characters.
TEST_F(ConnCommands, ConnectionArgumentRules) {
  const std::string prefix = "error: invalid args `connection` for command `save_connection`: ";
  struct Case {
    json connection;
    std::string answer;
  } cases[] = {
      {json::parse(R"({"name":"A","kind":"s3"})"), prefix + "missing field `id`"},
      {json::parse(R"({"id":"","name":"A"})"), prefix + "missing field `kind`"},
      {json::parse(R"({"id":"","name":"A","kind":"s3","port":65536})"),
       prefix + "invalid value: integer `65536`, expected u16"},
      {json::parse(R"({"id":"","name":"A","kind":"s3","port":-1})"),
       prefix + "invalid value: integer `-1`, expected u16"},
      {json::parse(R"({"id":"","name":"A","kind":"s3","port":"22"})"),
       prefix + "invalid type: string \"22\", expected u16"},
      {json::parse(R"({"id":"","name":"A","kind":"s3","port":null})"), prefix + "invalid type: null, expected u16"},
      {json::parse(R"({"id":"","name":"A","kind":"s3","endpoint":null})"),
       prefix + "invalid type: null, expected a string"},
      {json::parse(R"(["","A"])"), prefix + "invalid length 2, expected struct Connection with 13 elements"},
      {json::parse(R"(["","A","s3","","","","",0,"","",false,"","",7])"),
       prefix + "invalid length 14, expected fewer elements in array"},
      {json::parse(R"("x")"), prefix + "invalid type: string \"x\", expected struct Connection"},
      {json::parse(R"(["","Array form","s3"])"), "array-form"},
      {json::parse(R"({"id":"","name":"Extra","kind":"s3","secret":"not kept"})"), "extra"},
  };
  // An accepted case answers with the id derived from its name, so "array-form" and "extra" come
  // from "Array form" and "Extra".
  for (const auto& c : cases) EXPECT_EQ(save(c.connection), c.answer) << c.connection.dump();
  // A "secret" key inside the record is not written to connections.json.
  EXPECT_EQ(read_file(file()).find("not kept"), std::string::npos);
  // Leaving out the connection key altogether gives the same prefix followed by a different
  // message.
  EXPECT_EQ(call("save_connection", json::object()),
            prefix + "command save_connection missing required key connection");
}

// New ids are lowercased and derived from the name. "Backup (S3)" becomes "backup--s3": the space
// and the parenthesis each give a dash, and dashes at the ends are dropped. "!!!" and an
// all-non-ASCII name leave nothing, so they fall back to "conn".
TEST_F(ConnCommands, NewIdsFromNames) {
  struct Case {
    std::string name, id;
  } cases[] = {
      {"My NAS", "my-nas"},
      {"  Home Server  ", "home-server"},
      {"Backup (S3)", "backup--s3"},
      {"\xC3\x89t\xC3\xA9 2024", "t--2024"},
      {"!!!", "conn"},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "conn"},
  };
  for (const auto& c : cases) {
    // The file is removed before each case so that no earlier id forces a numbered suffix.
    std::filesystem::remove(file());
    EXPECT_EQ(save(record("", c.name)), c.id) << c.name;
  }
  std::filesystem::remove(file());
  EXPECT_EQ(save(record("", "My NAS")), "my-nas");
  // A taken id gets the smallest free suffix from 2 upward: "my-nas-2", then "my-nas-3".
  EXPECT_EQ(save(record("", "My NAS")), "my-nas-2");
  EXPECT_EQ(save(record("", "My NAS")), "my-nas-3");
  EXPECT_EQ(call("delete_connection", {{"id", "my-nas"}}), "null");
  EXPECT_EQ(call("delete_connection", {{"id", "my-nas-3"}}), "null");
  // Freeing the base id makes it available again, even though "my-nas-2" still exists.
  EXPECT_EQ(save(record("", "My NAS")), "my-nas");  // only my-nas-2 was left
  EXPECT_EQ(save(record("conn", "first")), "conn");
  // A given id "conn" takes part in the same clash check, so the derived "conn" becomes "conn-2".
  EXPECT_EQ(save(record("", "Conn")), "conn-2");
  // New records go to the end of the file in save order.
  EXPECT_EQ(ids(), "my-nas-2,my-nas,conn,conn-2");
}

// Refusals happen before the file is touched. A file that is not JSON would fail the command if it
// were read, and a refused id must not create the file.
TEST_F(ConnCommands, NamesAndIdsThatAreRefused) {
  put_file("not json");
  // The name is tested first, with Unicode white space trimmed: the broken file is never read.
  for (const char* name : {"", "   ", "\t\n", "\xC2\xA0", "\xE3\x80\x80 \xE2\x80\xA8"}) {
    EXPECT_EQ(save(record("", name)), "error: Give the connection a name") << name;
  }
  std::filesystem::remove(file());
  // A slash or any control character in a given id is refused, and the error echoes the id as it
  // was sent.
  for (const char* id : {"a/b", "/", "a\tb", "a\x7F", "a\xC2\x85"}) {
    EXPECT_EQ(save(record(id, "Named")),
              "error: " + std::string(id) + ": a connection id cannot contain a slash or a control character")
        << id;
  }
  // The file was removed above, so its absence shows that no refused save wrote anything.
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Blanks and other characters are taken unchanged.
  EXPECT_EQ(save(record(" odd id ", "Named")), " odd id ");
  EXPECT_EQ(save(record("\xC3\xA9t\xC3\xA9", "Named")), "\xC3\xA9t\xC3\xA9");
}

// Saving with an existing id replaces that record in its own position rather than moving it to the
// end. The kind and the other fields are replaced as sent.
TEST_F(ConnCommands, EditsKeepTheirPlace) {
  EXPECT_EQ(save(record("", "A")), "a");
  EXPECT_EQ(save(record("", "B")), "b");
  EXPECT_EQ(save(record("zz", "Given id")), "zz");
  auto edited = record("a", "  Renamed  ", "webdav");
  edited["endpoint"] = "https://dav.example/";
  EXPECT_EQ(save(edited), "a");
  EXPECT_EQ(ids(), "a,b,zz");
  const auto first = json::parse(call("list_connections", json::object()))[0];
  EXPECT_EQ(first["name"], "  Renamed  ");  // stored as sent
  EXPECT_EQ(first["endpoint"], "https://dav.example/");
  EXPECT_EQ(first["kind"], "webdav");
}

// An absent or null secret leaves the stored item alone, an empty string deletes it, and any other
// string replaces it. connection_has_secret agrees with the store after each case.
TEST_F(ConnCommands, SecretArgumentRules) {
  struct Case {
    std::optional<json> secret;
    std::optional<std::string> stored;  // afterwards; none = no item
  } cases[] = {{std::nullopt, "old"}, {json(nullptr), "old"}, {json(""), std::nullopt}, {json("new pass"), "new pass"}};
  for (const auto& c : cases) {
    // The fake store is refilled before each case so that every case starts with "old" stored.
    secrets->items = {{"a", "old"}};
    EXPECT_EQ(save(record("a", "A"), c.secret), "a");
    const auto it = secrets->items.find("a");
    EXPECT_EQ(it == secrets->items.end() ? std::nullopt : std::optional<std::string>(it->second), c.stored)
        << (c.secret ? c.secret->dump() : "absent");
    EXPECT_EQ(call("connection_has_secret", {{"id", "a"}}), c.stored ? "true" : "false");
  }
  // A new id starts without a secret; the id is the account exactly.
  EXPECT_EQ(call("connection_has_secret", {{"id", "A"}}), "false");
  EXPECT_EQ(call("connection_has_secret", {{"id", ""}}), "false");
  // The empty id finds nothing directly through the helpers either: get_secret answers "" and
  // entry answers no value.
  EXPECT_EQ(conn::get_secret(secrets.get(), ""), "");
  EXPECT_FALSE(conn::entry(secrets.get(), "").has_value());
  // Deleting removes the secret with the record.
  secrets->items = {{"a", "s"}, {"b", "t"}};
  // The stored secret is removed with the record, and other secrets in the store are kept.
  EXPECT_EQ(call("delete_connection", {{"id", "a"}}), "null");
  EXPECT_EQ(secrets->items, (std::map<std::string, std::string>{{"b", "t"}}));
}

// When the store reports itself unavailable, a save that brings no secret still works. A save of a
// new record that does bring a secret fails with the store's own message.
TEST_F(ConnCommands, WithoutASecretStore) {
  secrets->available = false;
  EXPECT_EQ(save(record("", "Kept")), "kept");
  // A new record whose secret cannot be stored is taken out again.
  EXPECT_EQ(save(record("", "My NAS"), json("pw")), std::string("error: ") + secrets->kAbsent);
  // The failed new record is removed again, and retrying does not leave a record behind either.
  EXPECT_EQ(ids(), "kept");
  EXPECT_EQ(save(record("", "My NAS"), json("pw")), std::string("error: ") + secrets->kAbsent);
  EXPECT_EQ(ids(), "kept");
  // An edited record stays written.
  EXPECT_EQ(save(record("kept", "Renamed"), json("pw")), std::string("error: ") + secrets->kAbsent);
  // The edit of an existing record is kept even though the save answered with an error.
  EXPECT_EQ(json::parse(call("list_connections", json::object()))[0]["name"], "Renamed");
  // Removing is never a failure, nor is asking.
  EXPECT_EQ(save(record("kept", "Renamed"), json("")), "kept");
  EXPECT_EQ(call("connection_has_secret", {{"id", "kept"}}), "false");
  EXPECT_EQ(conn::get_secret(secrets.get(), "kept"), "");
  EXPECT_EQ(call("delete_connection", {{"id", "kept"}}), "null");
  EXPECT_EQ(ids(), "");
  // No store registered at all behaves the same.
  app.state().put<platform::Secrets>(std::shared_ptr<platform::Secrets>());
  EXPECT_EQ(save(record("", "X"), json("pw")), "error: No secret store is available");
  EXPECT_EQ(ids(), "");
  EXPECT_EQ(call("connection_has_secret", {{"id", "x"}}), "false");
}

// The listed ids move to the front in the order given, and the other records keep their relative
// order after them. A repeated id counts once, and ids not in the file are ignored.
TEST_F(ConnCommands, Reorder) {
  struct Case {
    json ids;
    std::string order;
  } cases[] = {
      {json::array({"c", "a"}), "c,a,b"},
      {json::array({"b", "b"}), "b,a,c"},
      {json::array({"x"}), "a,b,c"},
      {json::array(), "a,b,c"},
  };
  for (const auto& c : cases) {
    // The file is rewritten in three-element array form before each case, so every case starts
    // from a,b,c.
    put_file(R"([["a","A","s3"],["b","B","s3"],["c","C","s3"]])");
    EXPECT_EQ(call("reorder_connections", {{"ids", c.ids}}), "null");
    EXPECT_EQ(ids(), c.order) << c.ids.dump();
  }
  // A hand-edited file with one id twice: the first moves, the other keeps its turn.
  put_file(R"([["a","first a","s3"],["b","B","s3"],["a","second a","s3"]])");
  EXPECT_EQ(call("reorder_connections", {{"ids", json::array({"b", "a"})}}), "null");
  const auto list = json::parse(call("list_connections", json::object()));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "B");
  EXPECT_EQ(list[1]["name"], "first a");
  EXPECT_EQ(list[2]["name"], "second a");
  // find answers the first of them.
  EXPECT_EQ(conn::find(app::conn_context(app), "a")->name, "first a");
  EXPECT_EQ(conn::find(app::conn_context(app), "A").error(), "No connection named A");
}

// Deleting removes every record carrying the id, and deleting an id that is not there still
// answers null.
TEST_F(ConnCommands, DeleteRemovesEveryRecordOfTheId) {
  put_file(R"([["a","A","s3"],["b","B","s3"],["a","A2","s3"]])");
  EXPECT_EQ(call("delete_connection", {{"id", "a"}}), "null");
  EXPECT_EQ(ids(), "b");
  EXPECT_EQ(call("delete_connection", {{"id", "nobody"}}), "null");
  EXPECT_EQ(ids(), "b");
}

// An empty file fails to parse, so every changing command fails with the parse error. The file
// stays as it was, and the secret sent with the save is not stored.
TEST_F(ConnCommands, ABrokenFileBlocksEveryChange) {
  put_file("");
  const std::string error = "error: " + file() +
                            ": syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                            "literal at line 1 column 0";
  EXPECT_EQ(save(record("", "A"), json("pw")), error);
  EXPECT_EQ(call("reorder_connections", {{"ids", json::array()}}), error);
  EXPECT_EQ(call("delete_connection", {{"id", "a"}}), error);
  EXPECT_EQ(read_file(file()), "");
  EXPECT_TRUE(secrets->items.empty());
}

// Saving an id drops only that id's cached backend, and deleting does the same for its id.
TEST_F(ConnCommands, SavingAndDeletingDropTheLiveBackend) {
  EXPECT_EQ(save(record("", "A")), "a");
  EXPECT_EQ(save(record("", "B")), "b");
  reg->store("a", conn::Backend{});
  reg->store("b", conn::Backend{});
  EXPECT_EQ(save(record("a", "A")), "a");
  EXPECT_FALSE(reg->cached("a").has_value());
  EXPECT_TRUE(reg->cached("b").has_value());
  EXPECT_EQ(call("delete_connection", {{"id", "b"}}), "null");
  EXPECT_FALSE(reg->cached("b").has_value());
  // A failed save leaves the registry alone.
  reg->store("a", conn::Backend{});
  // A truncated file makes the save fail before the registry is touched, so the cached backend for
  // "a" survives.
  put_file("[");
  EXPECT_TRUE(save(record("a", "A")).starts_with("error: "));
  EXPECT_TRUE(reg->cached("a").has_value());
}

// Twenty processes saving at once: each holds the file's lock for its read-change-write, so
// every record survives and every writer that was told it succeeded was right.
TEST_F(ConnCommands, ParallelSavesFromManyProcessesKeepEveryRecord) {
  // The file exists before the processes start, so all of them contend on an existing file.
  ASSERT_EQ(save(record("", "first")), "first");
  const std::string tool = testing_support::build_path("tools/ovk-invoke");
  // The script starts twenty background processes and collects their pids. The JSON is placed in
  // single quotes, which is safe here because these names hold no quote characters.
  std::string script = "status=0; pids=''\n";
  for (int i = 0; i < 20; ++i) {
    const json args = {{"connection", record("", "parallel " + std::to_string(i))}};
    script += "XDG_CONFIG_HOME='" + t / "config" + "' '" + tool + "' save_connection '" + args.dump() +
              "' >/dev/null & pids=\"$pids $!\"\n";
  }
  // Each pid is waited on separately, so a single failing process makes the script exit with 1.
  script += "for p in $pids; do wait $p || status=1; done\nexit $status\n";
  testing_support::write_file(t / "parallel.sh", script);
  int status = -1;
  // Stderr is merged into the captured output so that any process errors appear if the status
  // check fails.
  const std::string out = testing_support::run_capture("bash '" + t / "parallel.sh" + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // Twenty-one records are expected, and the names are sorted because the processes finish in any
  // order.
  const auto stored = json::parse(read_file(file()));
  std::vector<std::string> names;
  for (const auto& c : stored) names.push_back(c["name"]);
  std::sort(names.begin(), names.end());
  std::vector<std::string> want{"first"};
  for (int i = 0; i < 20; ++i) want.push_back("parallel " + std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

// What is not a regular file at the name is refused by every command at once, never
// waited on, and left in place; a link is written through to its target.
TEST_F(ConnCommands, AFifoIsRefusedAndALinkIsWrittenThrough) {
  // No command has run yet, so the folder does not exist and has to be made here.
  std::filesystem::create_directories(dir());
  // A reader that opened a FIFO with no writer would block, so a quick error from each command
  // shows the file type is checked first.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const std::string refused = "error: " + file() + ": not a regular file";
  EXPECT_EQ(call("list_connections", json::object()), refused);
  EXPECT_EQ(save(record("", "x")), refused);
  EXPECT_EQ(call("reorder_connections", {{"ids", json::array()}}), refused);
  EXPECT_EQ(call("delete_connection", {{"id", "x"}}), refused);
  struct stat st {};
  // lstat checks the path itself, so this confirms that the FIFO was neither replaced nor removed.
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  std::filesystem::remove(file());
  std::filesystem::create_directories(t / "real");
  testing_support::write_file(t / "real/c.json", "[]");
  // A symlink to a file outside the config folder is set up so that a write through it can be
  // checked.
  std::filesystem::create_symlink(t / "real/c.json", file());
  EXPECT_EQ(save(record("", "linked")), "linked");
  // The save writes into the target file and leaves the link in place instead of replacing it.
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(json::parse(read_file(t / "real/c.json"))[0]["id"], "linked");
}

// The listener's token file, and the server through a real HTTP client on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media_fixtures.hpp"
#include "rescue/download_path.hpp"
#include "rescue/listener_file.hpp"
#include "rescue/listener_server.hpp"
#include "rescue/listener_start.hpp"
#include "rescue_fixtures.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"

namespace {
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Json = nlohmann::json;

// The fixed clock every token_for call here is given, in milliseconds. The rows measure against
// it: 1,800,000,000,000 minus 1,792,224,000,000 is 7,776,000,000 ms, which is 90 days of
// 86,400,000 ms.
constexpr std::uint64_t kNow = 1'800'000'000'000ULL;

// ---- the token file --------------------------------------------------------------

struct TokenRow {
  // Becomes the suffix of the generated test name through the instantiation's naming lambda.
  const char* name;
  const char* file;  // nullptr: no file
  // True when token_for must hand back the file's own token instead of issuing a new one.
  bool reused;
};

class TokenFile : public ::testing::TestWithParam<TokenRow> {};

// Each row seeds the token file, or leaves it absent, and calls token_for. A reused token comes
// back as written. Otherwise a new 32-digit lowercase hex token is answered, saved with issued_ms
// at kNow, and the file is left with mode 0600.
TEST_P(TokenFile, ReusesAFreshTokenElseRenewsKeepingOtherKeys) {
  const TempDir dir;
  const std::string config = dir / "config";
  std::filesystem::create_directories(config);
  // Rows with no file leave the config folder empty, so token_for has to create the file itself.
  if (GetParam().file != nullptr) write_file(config + "/bridge-token.json", GetParam().file);
  const auto token = rescue::token_for(config, [] { return kNow; });
  ASSERT_TRUE(token) << token.error();
  // Parsed before the branch, so even a reused row requires the file on disk to still be valid
  // JSON.
  const auto saved = Json::parse(read_file(config + "/bridge-token.json"));
  // Reused rows end here: only the answered token is checked, not the file's other contents.
  if (GetParam().reused) {
    EXPECT_EQ(*token, "hand8chr");
    return;
  }
  EXPECT_EQ(token->size(), 32u);
  // Any uppercase digit or other character would be found here, so the token must be lowercase hex
  // throughout.
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(saved["token"], *token);
  EXPECT_EQ(saved["issued_ms"], kNow);
  struct stat st {};
  ASSERT_EQ(::stat((config + "/bridge-token.json").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The 90-day age is inclusive: exactly 90 days old is reused and one millisecond older renews. A
// future issue date is reused. The token_empty and token_number rows are one millisecond old, so
// they renew only because the token itself is unusable. The issued_ms rows renew because of the
// field's type or sign.
INSTANTIATE_TEST_SUITE_P(
    Rows, TokenFile,
    ::testing::Values(TokenRow{"no_file", nullptr, false},
                      TokenRow{"exactly_90_days", R"({"issued_ms":1792224000000,"token":"hand8chr"})", true},
                      TokenRow{"one_ms_older", R"({"issued_ms":1792223999999,"token":"hand8chr"})", false},
                      TokenRow{"future", R"({"issued_ms":1900000000000,"token":"hand8chr"})", true},
                      TokenRow{"issued_missing", R"({"token":"hand8chr"})", false},
                      TokenRow{"issued_negative", R"({"issued_ms":-5,"token":"hand8chr"})", false},
                      TokenRow{"issued_fraction", R"({"issued_ms":1799999999999.5,"token":"hand8chr"})", false},
                      TokenRow{"issued_string", R"({"issued_ms":"1799999999999","token":"hand8chr"})", false},
                      TokenRow{"token_empty", R"({"issued_ms":1799999999999,"token":""})", false},
                      TokenRow{"token_number", R"({"issued_ms":1799999999999,"token":5})", false},
                      TokenRow{"array_root", R"([1,2])", false}, TokenRow{"null_root", "null", false},
                      TokenRow{"not_json", "{oops", false}),
    [](const auto& row) { return std::string(row.param.name); });

// load_prefs reads port and autostart from the same file that holds the token. A renewal keeps
// unknown keys and writes the keys in sorted order with no spaces.
TEST(TokenFile, RenewalKeepsUnknownKeysAndPrefsAndWritesCompactSortedUnderAnyUmask) {
  const TempDir dir;
  write_file(dir / "bridge-token.json", R"({"autostart":false,"port":8790,"extra":1})");
  const auto prefs = rescue::load_prefs(dir.path());
  EXPECT_EQ(prefs.port, 8790);
  EXPECT_FALSE(prefs.autostart);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "bridge-token.json").c_str(), &before), 0);
  // With the umask at 0, a file created with permissive bits would stay permissive, so the
  // expected 0600 cannot come from the process's umask.
  const mode_t old = ::umask(0);
  const auto token = rescue::token_for(dir.path(), [] { return kNow; });
  ::umask(old);
  ASSERT_TRUE(token);
  // The expected text is compact and alphabetical: autostart, extra, issued_ms, port, token. The
  // unknown extra key and the preferences pass through unchanged.
  EXPECT_EQ(read_file(dir / "bridge-token.json"),
            R"({"autostart":false,"extra":1,"issued_ms":1800000000000,"port":8790,"token":")" + *token + "\"}");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "bridge-token.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // A new inode means the file was replaced as a whole, so a reader never sees a half-written
  // file.
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced by a rename, never rewritten in place
}

TEST(TokenFile, PreferencesReadLeniently) {
  const TempDir dir;
  // Each row pairs a file's text with the expected port and autostart. Ports over 65535 are
  // clamped to 65535. Negative, fractional or string ports read as 0. A non-boolean autostart, or
  // a root that is not an object, leaves autostart at true.
  const std::pair<const char*, rescue::ListenerPrefs> rows[] = {
      {R"({"port":70000})", {65535, true}},
      {R"({"port":-5})", {0, true}},
      {R"({"port":8787.5})", {0, true}},
      {R"({"port":"8787","autostart":"no"})", {0, true}},
      {"[]", {0, true}},
  };
  for (const auto& [text, want] : rows) {
    write_file(dir / "bridge-token.json", text);
    const auto got = rescue::load_prefs(dir.path());
    EXPECT_EQ(got.port, want.port) << text;
    EXPECT_EQ(got.autostart, want.autostart) << text;
  }
  const TempDir empty;
  // A config folder that does not exist still gives the defaults, with autostart true.
  EXPECT_TRUE(rescue::load_prefs(empty / "missing").autostart);
}

// The nesting is depth arrays inside the outer object, so depth+1 levels in all. With depth 2 the
// text is {"port":18671,"deep":[[]]}.
std::string nested(std::size_t depth) {
  return R"({"port":18671,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A file nested deeper than the strict reader allows reads as no keys, and no write of any
// kind replaces it: its keys cannot be carried over. One within the bound is an ordinary
// file whose keys survive a renewal.
TEST(TokenFile, AnOverDeepFileReadsAsEmptyAndIsNeverRewritten) {
  // Both depths exceed the bound: 128 arrays plus the object is 129 levels, and 100000 is far past
  // it.
  for (const std::size_t depth : {std::size_t{100000}, std::size_t{128}}) {  // 129 levels and more
    SCOPED_TRACE(depth);
    const TempDir dir;
    const std::string file = dir / "bridge-token.json";
    const std::string before = nested(depth);
    write_file(file, before);
    // The port in the file is not seen, so the reader rejected the whole file, not only the deep
    // key.
    const auto prefs = rescue::load_prefs(dir.path());
    EXPECT_EQ(prefs.port, 0);
    EXPECT_TRUE(prefs.autostart);
    EXPECT_EQ(rescue::read_listener_file(dir.path()), Json::object());
    // token_for still answers a fresh token even though, as the final check shows, nothing is
    // written to the file.
    const auto token = rescue::token_for(dir.path(), [] { return kNow; });
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->size(), 32u);
    // save_prefs, unlike token_for, reports the refusal as an error that names the file.
    const auto saved = rescue::save_prefs(dir.path(), false, 9000);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), file + ": nested too deeply to be read, so it is kept as it is");
    // Its result is not checked here; its only effect checked is the file comparison that follows.
    rescue::write_listener_file(dir.path(), Json{{"token", "x"}});
    // EXPECT_TRUE is used rather than EXPECT_EQ so that a failure does not print both very long
    // texts.
    EXPECT_TRUE(read_file(file) == before) << "the over-deep file was rewritten";
  }
  const TempDir dir;
  // 128 levels is the deepest file the strict reader still accepts.
  write_file(dir / "bridge-token.json", nested(127));  // the object and 127 arrays: 128 levels
  EXPECT_EQ(rescue::load_prefs(dir.path()).port, 18671);
  const auto token = rescue::token_for(dir.path(), [] { return kNow; });
  ASSERT_TRUE(token);
  const auto saved = Json::parse(read_file(dir / "bridge-token.json"));
  EXPECT_EQ(saved["token"], *token);
  // The deep value comes back byte for byte, so a renewal carries over keys it does not know,
  // whatever their shape.
  EXPECT_EQ(saved["deep"].dump(), std::string(127, '[') + std::string(127, ']'));
  EXPECT_EQ(saved["port"], 18671);
}

// A file over the stored files' cap (sparse: a reader that read it would read it all)
// reads as no keys without being read, and is moved aside whole before the first write.
TEST(TokenFile, AFileTooLargeReadsAsEmptyAndIsKeptAsideBeforeAWrite) {
  const TempDir dir;
  const std::string file = dir / "bridge-token.json";
  write_file(file, R"({"port":8790})");
  // Extending the small file to 200 MiB makes it sparse. Only its first 13 bytes are the original
  // JSON, and the rest reads as zero bytes.
  std::filesystem::resize_file(file, 200ull << 20);
  // A port of 0 shows that the 8790 at the start of the file was never read.
  EXPECT_EQ(rescue::load_prefs(dir.path()).port, 0);
  EXPECT_EQ(rescue::read_listener_file(dir.path()), Json::object());
  const auto token = rescue::token_for(dir.path(), [] { return kNow; });
  ASSERT_TRUE(token) << token.error();
  // After the renewal a small, readable file holding the new token stands at the original path.
  EXPECT_EQ(Json::parse(read_file(file))["token"], *token);
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    // Only the name prefix is checked; the rest of the aside file's name is not fixed by this
    // test.
    if (name.starts_with("bridge-token.json.unreadable-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u) << "the large file is kept aside";
  // The full size and the original first 13 bytes show that the file was moved whole, not
  // truncated or copied in part.
  EXPECT_EQ(std::filesystem::file_size(aside[0]), 200ull << 20);
  EXPECT_EQ(read_file(aside[0]).substr(0, 13), R"({"port":8790})");
}

// What is not a regular file is read as no keys at once, never waited on; a link is
// written through to its target and stays a link.
// Runs `body` as an unprivileged user when the tests run as root (a read-only folder does
// not stop root); answers the child's exit status.
int as_unprivileged(const std::function<int()>& body) {
  // When not running as root, the body runs in this process, and its return value is answered
  // directly.
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user, because once the user id is no longer root the group
    // could not be changed. Exit 90 marks a failed drop.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 91 marks a child that did not exit normally, for example one killed by a signal. This keeps
  // both 90 and 91 apart from the body's own codes, 0 to 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

// A preference or a download folder that could not be saved says why; the file stays.
TEST(TokenFile, SavesThatCannotBeWrittenFailWithTheFilesError) {
  // The temp root is opened for traversal and the config folder is made read-only, so the
  // unprivileged child cannot create the lock file next to the token file.
  const TempDir tmp;
  const std::string config = tmp / "config";
  const std::string file = config + "/bridge-token.json";
  const std::string folder = tmp / "Pictures";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(folder);
  write_file(file, R"({"autostart":true})");
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  ::chmod(config.c_str(), 0555);
  const int status = as_unprivileged([&] {
    const auto prefs = rescue::save_prefs(config, false, 9000);
    // The expected error names the lock file, so the save fails while taking the lock, before the
    // JSON file is touched.
    if (prefs || prefs.error() != file + ".lock: Permission denied (os error 13)") {
      // In the root case the body runs in a forked child whose failure surfaces only as an exit
      // code, so the reason goes to stderr.
      std::fprintf(stderr, "save_prefs: %s\n", prefs ? "saved" : prefs.error().text.c_str());
      return 1;
    }
    // choosing a download folder writes through the same locked file and fails with the same lock
    // error.
    const auto chosen = rescue::choose_download_folder(config, folder);
    if (chosen || chosen.error() != file + ".lock: Permission denied (os error 13)") return 2;
    // The file still holds its original text, so neither failed save changed it.
    return read_file(file) == R"({"autostart":true})" ? 0 : 3;
  });
  ::chmod(config.c_str(), 0755);
  // The config folder's write bit is given back just before this check so the temp folder can be
  // removed. A status of 90 or 91 means the privilege drop failed or the child died.
  EXPECT_EQ(status, 0) << "1: the preference, 2: the folder, 3: the file changed";

  // A folder where the file should be: the lock is had, the write is what fails.
  const std::string taken = tmp / "taken";
  // A directory stands at the token file's path while the lock beside it can be created, so the
  // failure comes from the write step.
  std::filesystem::create_directories(taken + "/bridge-token.json");
  const auto prefs = rescue::save_prefs(taken, true, std::nullopt);
  ASSERT_FALSE(prefs.has_value());
  EXPECT_EQ(prefs.error(), taken + "/bridge-token.json: not a regular file");
  // The folder choice fails at the same write step; only whether it failed is checked.
  EXPECT_FALSE(rescue::choose_download_folder(taken, folder).has_value());
}

TEST(TokenFile, AFifoIsNotWaitedOnAndALinkIsWrittenThrough) {
  const TempDir dir;
  // A FIFO at the file's path: opening it for reading in blocking mode would wait for a writer
  // that never comes.
  ASSERT_EQ(::mkfifo((dir / "bridge-token.json").c_str(), 0600), 0);
  EXPECT_EQ(rescue::load_prefs(dir.path()).port, 0);  // a blocking open would hang here
  EXPECT_TRUE(rescue::load_prefs(dir.path()).autostart);

  const TempDir linked;
  std::filesystem::create_directories(linked / "real");
  write_file(linked / "real/token.json", R"({"autostart":true,"port":8790,"extra":1})");
  std::filesystem::create_directories(linked / "config");
  // The link target is relative and resolves from the link's own folder to real/token.json.
  std::filesystem::create_symlink("../real/token.json", linked / "config/bridge-token.json");
  // A nullopt port leaves the stored 8790 alone while autostart becomes false.
  EXPECT_TRUE(rescue::save_prefs(linked / "config", false, std::nullopt).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(linked / "config/bridge-token.json"));
  // The target is rewritten in sorted compact form, and the unknown extra key is kept.
  EXPECT_EQ(read_file(linked / "real/token.json"), R"({"autostart":false,"extra":1,"port":8790})");
}

// Writers in other processes read the file again under its lock: renewals and preference
// writes running at once keep each other's keys.
TEST(TokenFile, WritersInOtherProcessesKeepEachOthersKeys) {
  const TempDir dir;
  // An issued_ms of 1 is far older than 90 days, so the first renewal must replace the
  // three-character token.
  write_file(dir / "bridge-token.json", R"({"issued_ms":1,"token":"old"})");
  std::vector<pid_t> children;
  // Eight children, 10 rounds each. Even-numbered children save preferences with autostart
  // alternating and port 9000+i. Odd-numbered children renew the token.
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int round = 0; round < 10; ++round) {
        if (i % 2 == 0) {
          EXPECT_TRUE(rescue::save_prefs(dir.path(), round % 2 == 0, static_cast<std::uint16_t>(9000 + i)).has_value());
        } else {
          (void)rescue::token_for(dir.path(), [] { return kNow; });
        }
      }
      ::_exit(0);
    }
    // The pids are collected so the parent can wait on each child and check its exit status.
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    // A child that crashed or exited with a non-zero code fails the test here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto saved = Json::parse(read_file(dir / "bridge-token.json"));
  // Both preference keys surviving shows that no renewal wrote back a copy of the file read before
  // a preference save.
  EXPECT_TRUE(saved.contains("autostart") && saved.contains("port")) << saved.dump();
  ASSERT_TRUE(saved.contains("token") && saved["token"].is_string()) << saved.dump();
  // Any string other than the 32-digit one, such as the three-character old token, means a renewal
  // was lost.
  EXPECT_EQ(saved["token"].get<std::string>().size(), 32u) << "a renewal was undone: " << saved.dump();
  // The stored issue time is kNow, so the token that was kept came from one of the renewals.
  EXPECT_EQ(saved["issued_ms"], kNow);
  // Every renewal after the first found the fresh token under the lock and kept it.
  EXPECT_EQ(rescue::token_for(dir.path(), [] { return kNow; }), saved["token"].get<std::string>());
}

// ---- the server ------------------------------------------------------------------

struct Reply {
  // Stays 0 when no response arrived, since that is what curl reports as the response code.
  long status = 0;
  std::string body;
};

// libcurl's write callback appends each piece of the body to the string passed as write data. It
// answers size*n, because answering fewer bytes makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One easy handle per request, always cleaned up before returning. Failures are printed but never
// thrown, so callers judge the answer by status and body.
Reply http(const std::string& method, std::uint16_t port, const std::string& path,
           const std::vector<std::string>& headers, const std::string* body = nullptr, bool chunked = false) {
  CURL* c = curl_easy_init();
  Reply r;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Sets the request verb as given; together with POSTFIELDS this lets the same call send GET,
  // POST or OPTIONS.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps any proxy setting from the environment from routing loopback requests through a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // With a Transfer-Encoding header and no size, the body goes out in chunks and the server cannot
  // know its length in advance.
  if (chunked) list = curl_slist_append(list, "Transfer-Encoding: chunked");
  // An empty Expect header stops curl from waiting for a 100-continue answer before it sends the
  // body.
  if (chunked) list = curl_slist_append(list, "Expect:");  // send the chunks at once
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    // Non-chunked bodies get an explicit size, so the server sees a Content-Length up front.
    if (!chunked) curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  const CURLcode rc = curl_easy_perform(c);
  // A transport error is printed only; the Reply keeps whatever status curl reports, 0 when
  // nothing came back.
  if (rc != CURLE_OK) std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// Each test gets its own store and a server on a port the system chooses, so the fixed ports stay
// free for the port tests.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<rescue::Store>();
    // Port 0 lets the system pick a free port; the bound port is answered and kept for the
    // requests.
    auto bound = rescue::serve(kToken, store, 0);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
  }
  Reply get(const std::string& path, std::vector<std::string> headers = {}) { return http("GET", port, path, headers); }
  Reply post(const std::string& path, const std::string& body, std::vector<std::string> headers = {},
             bool chunked = false) {
    // Appended after the caller's headers, so every post carries the JSON content type.
    headers.push_back("Content-Type: application/json");
    return http("POST", port, path, headers, &body, chunked);
  }
  // 32 lowercase hex digits, the same shape token_for issues.
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
  const std::string auth = std::string("x-ovk-token: ") + kToken;
  std::shared_ptr<rescue::Store> store;
  std::uint16_t port = 0;
};

// Health answers without a token and with all counts at zero in an exact body. Unknown paths give
// 404, and known paths with the wrong method give 405.
TEST_F(Server, HealthNeedsNoTokenAndAnswersExactly) {
  const auto r = get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"app":"orvane-kestrune","items":0,"ok":true,"queued":0,"ready_to_download":0})");
  EXPECT_EQ(get("/nowhere").status, 404);
  EXPECT_EQ(http("POST", port, "/health", {}).status, 405);
  EXPECT_EQ(http("OPTIONS", port, "/queue", {}).status, 405);
}

// The token is compared exactly, so uppercase hex is refused, while the header name matches in any
// case. When two token headers are sent, only the first one decides.
TEST_F(Server, TokenHeaderRules) {
  const std::string upper = std::string("x-ovk-token: ") + "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(get("/queue").body, R"({"error":"bad token"})");
  EXPECT_EQ(get("/queue").status, 401);
  EXPECT_EQ(get("/queue", {upper}).status, 401);
  EXPECT_EQ(get("/queue", {std::string("X-OVK-Token: ") + kToken}).status, 200);
  EXPECT_EQ(get("/queue", {auth, "x-ovk-token: wrong"}).status, 200);  // the first counts
  EXPECT_EQ(get("/queue", {"x-ovk-token: wrong", auth}).status, 401);
  for (const char* path : {"/deletable"}) EXPECT_EQ(get(path).status, 401);
  // The body holds every field any of these endpoints could want, so the 401 can only come from
  // the missing token.
  for (const char* path : {"/inventory", "/downloaded", "/failed", "/deleted"}) {
    EXPECT_EQ(post(path, R"({"items":[],"media_key":"k","local_path":"/x","media_keys":[]})").status, 401) << path;
  }
}

// What the header alone shows (a query, a size, a type) is refused before the token; a
// body is read only with the token.
TEST_F(Server, DecodingRejections) {
  const std::string bad = "{not json";
  // Malformed JSON with a wrong token still gives 401, so the body is not parsed before the token
  // is checked.
  auto r = post("/inventory", bad, {"x-ovk-token: wrong"});
  EXPECT_EQ(r.status, 401);
  r = post("/inventory", bad, {auth});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: ")) << r.body;
  // 2097153 is 2 MiB plus one byte. It is refused with 413 even with a wrong token, because the
  // Content-Length header alone shows the size.
  EXPECT_EQ(post("/deleted", std::string(2097153, ' '), {"x-ovk-token: wrong"}).status, 413);
  const std::string big(2097153, ' ');
  EXPECT_EQ(post("/deleted", big, {auth}).status, 413);
  // Chunked, there is no Content-Length, so the limit is found while buffering and the message
  // reflects that.
  r = post("/deleted", big, {auth}, true);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  const std::string keys = R"({"media_keys":[]})";
  r = http("POST", port, "/deleted", {auth, "Content-Type: text/plain"}, &keys);
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
  // A +json media type with parameters is accepted as JSON, and the request goes through to mark
  // nothing.
  r = http("POST", port, "/deleted", {auth, "Content-Type: application/vnd.x+json; charset=utf-8"}, &keys);
  EXPECT_EQ(r.body, R"({"marked":0})");
  // An item without a media key parses as JSON but does not fit the expected type, so it gives 422
  // rather than 400.
  r = post("/inventory", R"({"items":[{"label":"x"}]})", {auth});
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << r.body;
  // A duplicate key in the body is refused, not resolved by keeping one of the two values.
  EXPECT_EQ(post("/deleted", R"({"media_keys":[],"media_keys":[]})", {auth}).status, 422);
  // A bad query is refused with 400 before the token is looked at.
  r = get("/queue?limit=abc", {"x-ovk-token: wrong"});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
  // A repeated query parameter is refused even with the right token.
  EXPECT_EQ(get("/queue?limit=1&limit=2", {auth}).status, 400);
}

TEST_F(Server, ForeignHostIsRefusedFirst) {
  // Host is checked before the token and before routing, even for health.
  auto r = get("/health", {"Host: evil.example:" + std::to_string(port)});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"bad host"})");
  EXPECT_EQ(get("/nowhere", {"Host: 127.0.0.1:1"}).status, 403);
  // localhost counts as our host when it carries the server's port.
  EXPECT_EQ(get("/health", {"Host: localhost:" + std::to_string(port)}).status, 200);
}

// A request naming two hosts is malformed, whichever they are and whatever comes first.
TEST_F(Server, TwoHostHeadersAreRefused) {
  // The request is written by hand over a raw socket so that both Host headers reach the server
  // exactly as given.
  const std::string ours = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {ours, ours}, {ours, "evil.example"}, {"evil.example", ours}, {"localhost:" + std::to_string(port), ours}};
  for (const auto& [first, second] : rows) {
    SCOPED_TRACE(first + " then " + second);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The receive timeout bounds the read loop in case the connection were left open after the
    // answer.
    timeval limit{20, 0};  // the server ends the connection after its answer
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    // The second header is spelled in lowercase, so duplicates are found regardless of header-name
    // case.
    const std::string request = "GET /queue HTTP/1.1\r\nHost: " + first + "\r\n" + auth + "\r\nhost: " + second +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buf[4096];
    // Reads until the server closes the connection (n is 0) or the timeout gives an error (n is
    // -1).
    for (ssize_t n = 0; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
    EXPECT_NE(answer.find(R"({"error":"more than one Host header"})"), std::string::npos) << answer;
  }
}

TEST_F(Server, ListensOnLoopbackOnlyAndWithoutSharing) {
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  EXPECT_NE(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(other);
  const int sharer = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(sharer, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // On Linux, sharing a port needs SO_REUSEPORT on both sockets, so this failed bind shows the
  // server's socket does not allow sharing.
  EXPECT_NE(::bind(sharer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(sharer);
}

TEST_F(Server, LongPollWaitsInStepsAndSeesANewItem) {
  auto t0 = std::chrono::steady_clock::now();
  // With nothing queued, the poll returns an empty list only after the full 500 ms wait.
  auto r = get("/queue?limit=0&wait_ms=500", {auth});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.body, R"({"items":[]})");
  EXPECT_GE(took, std::chrono::milliseconds(500));

  store->merge({rescue_fixtures::item("k1", 10)});
  // The item is requested 300 ms into the next poll, which must wake and answer it well before its
  // 5000 ms limit.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    store->request({"k1"}, "/tmp", false);
  });
  r = get("/queue?wait_ms=5000", {auth});
  later.join();
  EXPECT_EQ(Json::parse(r.body)["items"][0]["media_key"], "k1");
}

TEST_F(Server, HealthAnswersWhilePollsWait) {
  // As many polls as the connection cap leaves room for beside the health check. They
  // wait far longer than any machine needs for the health check, and end early when an
  // item is requested: the check answered behind them only if one had ended first.
  std::atomic<int> ended{0};
  std::vector<std::thread> polls;
  // Sixty long polls, each waiting up to 30 s.
  for (int i = 0; i < 60; ++i) {
    polls.emplace_back([this, &ended] {
      (void)get("/queue?wait_ms=30000", {auth});
      ++ended;
    });
  }
  // Gives the polls time to connect and start waiting before the health check is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(get("/health").status, 200);
  // No poll has ended, so the health check was answered while all of them still waited.
  EXPECT_EQ(ended.load(), 0) << "the health check waited behind the polls";
  // Requesting an item ends the waiting polls, so the joins return at once instead of after 30 s.
  store->merge({rescue_fixtures::item("k1", 10)});
  store->request({"k1"}, "/tmp", false);
  for (auto& t : polls) t.join();
}

TEST_F(Server, UnknownKeysAndDefaults) {
  // An unknown key gives a JSON error body; the failed endpoint answers 404 for the same case.
  EXPECT_EQ(post("/downloaded", R"({"media_key":"nope","local_path":"/x"})", {auth}).body,
            R"({"error":"unknown media key"})");
  EXPECT_EQ(post("/failed", R"({"media_key":"nope"})", {auth}).status, 404);
  store->merge({rescue_fixtures::item("k1", 10)});
  // Only k2 is new. k1 is left out of the inventory and so is neither added nor updated.
  EXPECT_EQ(post("/inventory", R"({"items":[{"media_key":"k2"}]})", {auth}).body, R"({"added":1,"updated":0})");
  // One failure raises attempts to 1 and leaves the item pending, so it can be tried again.
  EXPECT_EQ(post("/failed", R"({"media_key":"k1"})", {auth}).body, R"({"attempts":1,"state":"pending"})");
  // Nothing is deletable before any download is verified and filed.
  EXPECT_EQ(get("/deletable", {auth}).body, R"({"media_keys":[]})");
}

TEST(ServeOnAny, EveryCandidateFailingGivesTheCompositeMessage) {
  std::vector<std::uint16_t> tried;
  // A serve function that refuses every port and records the order it was asked in.
  const rescue::ServeFn failing = [&](const std::string&, std::shared_ptr<rescue::Store>, std::uint16_t p) {
    tried.push_back(p);
    return Result<std::uint16_t>(base::fail("could not listen on 127.0.0.1:" + std::to_string(p) + ": busy"));
  };
  const auto r = rescue::serve_on_any("t", std::make_shared<rescue::Store>(), 8788, failing);
  // The preferred port comes first, then the other fixed ports in their own order, then 0 for a
  // port the system chooses.
  EXPECT_EQ(tried, (std::vector<std::uint16_t>{8788, 8787, 8789, 0}));
  ASSERT_FALSE(r);
  // Each fixed port's error is listed as "port: message", joined by "; ", and the final attempt's
  // message follows "then".
  EXPECT_EQ(r.error(),
            "no port was available (8788: could not listen on 127.0.0.1:8788: busy; 8787: could not listen on "
            "127.0.0.1:8787: busy; 8789: could not listen on 127.0.0.1:8789: busy; then could not listen on "
            "127.0.0.1:0: busy)");
  rescue::Listener listener;
  const TempDir dir;
  // start_listener passes the failure on and leaves the listener stopped.
  EXPECT_FALSE(rescue::start_listener(dir.path(), std::make_shared<rescue::Store>(), listener, std::nullopt, failing));
  EXPECT_EQ(rescue::listener_info(listener).running, false);
}

// Two starts at once bind one server, and both answer it.
TEST(ServeOnAny, TwoConcurrentStartsBindOneServer) {
  std::atomic<int> binds{0};
  // Counts binds and delays each one, so the second start arrives while the first bind is still in
  // progress.
  const rescue::ServeFn counting = [&](const std::string& t, std::shared_ptr<rescue::Store> s, std::uint16_t) {
    ++binds;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow bind the other start must wait for
    return rescue::serve(t, std::move(s), 0);
  };
  const TempDir dir;
  rescue::Listener listener;
  auto store = std::make_shared<rescue::Store>();
  // Both results start out as failures, so a thread that never assigned its result fails the test.
  Result<rescue::ListenerInfo> a = base::fail("not run"), b = base::fail("not run");
  std::thread first([&] { a = rescue::start_listener(dir.path(), store, listener, std::nullopt, counting); });
  std::thread second([&] { b = rescue::start_listener(dir.path(), store, listener, std::nullopt, counting); });
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // A single bind shows that the second start waited for the first and reused its server.
  EXPECT_EQ(binds.load(), 1);
  EXPECT_EQ(a->port, b->port);
  EXPECT_EQ(a->token, b->token);
  EXPECT_TRUE(listener.running.load());
}

// A round: inventory, request, queue, a real JPEG in the download folder, filing,
// deletable, deleted; paths outside the download folder are refused and nothing moves.
TEST(ListenerRound, DownloadedIsVerifiedOnlyInsideTheDownloadFolder) {
  // HOME and XDG_CONFIG_HOME point into the temp folder, so the default download folder is
  // home/Downloads.
  const TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  std::filesystem::create_directories(home / "Downloads");
  std::filesystem::create_directories(home / "dest");
  std::filesystem::create_directories(home / "outside");
  const std::string jpeg = media_fixtures::make_jpeg(home / "Downloads", "a.jpg", "-quality 80");
  const std::string outside = media_fixtures::make_jpeg(home / "outside", "b.jpg", "-quality 80");
  // A link inside the download folder that points to a file outside it.
  std::filesystem::create_symlink(outside, home / "Downloads/link.jpg");
  ::mkfifo((home / "Downloads/fifo.jpg").c_str(), 0600);
  std::filesystem::create_directories(home / "Downloads/folder.jpg");

  rescue::Listener listener;
  auto store = std::make_shared<rescue::Store>();
  // A preferred port of 0 with a serve function that ignores the candidate, so the fixed ports are
  // left to the port tests.
  auto info = rescue::start_listener(home / ".config/app", store, listener, 0,
                                     // a system port: the fixed ones belong to the port tests
                                     [](const std::string& t, std::shared_ptr<rescue::Store> s, std::uint16_t) {
                                       return rescue::serve(t, std::move(s), 0);
                                     });
  ASSERT_TRUE(info) << info.error();
  const std::vector<std::string> auth = {"x-ovk-token: " + info->token, "Content-Type: application/json"};
  const std::string inv = R"({"items":[{"media_key":"k1"},{"media_key":"k2"}]})";
  ASSERT_EQ(http("POST", info->port, "/inventory", auth, &inv).body, R"({"added":2,"updated":0})");
  // Both items are requested into dest, so both show up in the queue.
  store->request({"k1", "k2"}, home / "dest", true);
  EXPECT_EQ(Json::parse(http("GET", info->port, "/queue", auth).body)["items"].size(), 2u);

  // An outside file, a link, a FIFO, a folder and a relative path are each refused with the same
  // answer.
  for (const std::string& bad : {outside, home / "Downloads/link.jpg", home / "Downloads/fifo.jpg",
                                 home / "Downloads/folder.jpg", std::string("Downloads/a.jpg")}) {
    const std::string body = Json{{"media_key", "k2"}, {"local_path", bad}}.dump();
    EXPECT_EQ(http("POST", info->port, "/downloaded", auth, &body).body,
              R"({"detail":"download path not allowed","state":"failed","verdict":"unreadable"})")
        << bad;
  }
  // The refused outside file was not moved.
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(http("GET", info->port, "/deletable", auth).body, R"({"media_keys":[]})");

  // The reported byte count matches the file on disk.
  const std::string good =
      Json{{"media_key", "k1"}, {"local_path", jpeg}, {"bytes", std::filesystem::file_size(jpeg)}}.dump();
  const auto r = Json::parse(http("POST", info->port, "/downloaded", auth, &good).body);
  EXPECT_EQ(r["state"], "verified");
  EXPECT_EQ(r["verdict"], "ok");
  (void)testing_support::poll_until([&] { return !std::filesystem::exists(jpeg); });
  EXPECT_TRUE(std::filesystem::exists(home / "dest/a.jpg") || !std::filesystem::exists(jpeg));
  // Only the filed k1 becomes deletable. k2 failed its reports.
  EXPECT_EQ(http("GET", info->port, "/deletable", auth).body, R"({"media_keys":["k1"]})");
  const std::string del = R"({"media_keys":["k1","k2"]})";
  // Only k1 counts as marked; k2 was never deletable.
  EXPECT_EQ(http("POST", info->port, "/deleted", auth, &del).body, R"({"marked":1})");

  // A second start answers the running listener and does not reload the store.
  store->merge({rescue_fixtures::item("k3")});
  // The new item exists only in this store object, so seeing it in the queue proves the store was
  // not reloaded.
  store->request({"k3"}, home / "dest", false);
  // No serve function is given, yet the running listener's port and token come back, so nothing
  // new was bound.
  auto again = rescue::start_listener(home / ".config/app", store, listener, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, info->port);
  EXPECT_EQ(again->token, info->token);
  EXPECT_EQ(Json::parse(http("GET", info->port, "/queue", auth).body)["items"][0]["media_key"], "k3");
}

// Starts the listener for a home of its own on a port the system chooses.
Result<rescue::ListenerInfo> start_for(const std::string& config, const std::shared_ptr<rescue::Store>& store,
                                       rescue::Listener& listener) {
  // A preferred port of 0 and a serve function that ignores the candidate, so every start binds a
  // port the system chooses.
  return rescue::start_listener(config, store, listener, 0,
                                [](const std::string& t, std::shared_ptr<rescue::Store> s, std::uint16_t) {
                                  return rescue::serve(t, std::move(s), 0);
                                });
}

// Waits up to 1000 steps of 20 ms, 20 s in all. It answers true once the store is not filing and
// has nothing left to file.
bool filing_settled(const rescue::Store& store) {
  for (int i = 0; i < 1000; ++i) {
    if (!store.filing.load() && !store.next_to_file()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The folder the user chose is the one downloads are accepted from, read at every report;
// one that is gone gives the XDG folder back.
TEST(ListenerRound, DownloadsAreAcceptedFromTheChosenFolder) {
  const TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const std::string config = home / ".config/app";
  for (const char* d : {"Downloads", "Pictures/browser", "dest", ".config/app"})
    std::filesystem::create_directories(home / d);
  const std::string chosen = media_fixtures::make_jpeg(home / "Pictures/browser", "c.jpg", "-quality 80");
  const std::string in_default = media_fixtures::make_jpeg(home / "Downloads", "d.jpg", "-quality 80");
  // The chosen folder is saved before the start, so the listener has to read it from the config.
  EXPECT_TRUE(rescue::save_download_folder(config, home / "Pictures/browser").has_value());

  rescue::Listener listener;
  auto store = std::make_shared<rescue::Store>();
  auto info = start_for(config, store, listener);
  ASSERT_TRUE(info) << info.error();
  store->merge({rescue_fixtures::item("k1"), rescue_fixtures::item("k2"), rescue_fixtures::item("k3")});
  store->request({"k1", "k2", "k3"}, home / "dest", false);
  const std::vector<std::string> auth = {"x-ovk-token: " + info->token, "Content-Type: application/json"};
  const auto report = [&](const char* key, const std::string& path) {
    const std::string body =
        Json{{"media_key", key}, {"local_path", path}, {"bytes", std::filesystem::file_size(path)}}.dump();
    return Json::parse(http("POST", info->port, "/downloaded", auth, &body).body);
  };
  EXPECT_EQ(report("k1", chosen)["state"], "verified");
  // The default Downloads folder is refused while another folder is chosen.
  const auto refused = report("k2", in_default);
  EXPECT_EQ(refused["detail"], "download path not allowed");
  EXPECT_EQ(refused["state"], "failed");
  // Filing must finish before the destination folder is inspected.
  ASSERT_TRUE(filing_settled(*store));
  EXPECT_TRUE(std::filesystem::exists(home / "dest/c.jpg"));
  EXPECT_TRUE(std::filesystem::exists(in_default)) << "a download outside the chosen folder was moved";

  // The chosen folder removed: the default is in force again, without a restart.
  std::filesystem::remove_all(home / "Pictures/browser");
  // After the chosen folder is removed, the next report accepts the default folder with no
  // restart.
  EXPECT_EQ(report("k3", in_default)["state"], "verified");
}

// A peer that swaps a folder of the download folder for a link to another folder while
// it reports files under it: every file is opened once without links, verified through
// that descriptor, and moved only while its path still names that file, so nothing from
// outside the download folder is ever moved.
TEST(ListenerRound, SwappingAFolderForALinkMovesNothingFromOutside) {
  const TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const std::string sub = home / "Downloads/sub";
  const std::string aside = home / "Downloads/sub.real";
  for (const char* d : {"Downloads/sub", "outside", "dest", ".config/app", "jpeg"})
    std::filesystem::create_directories(home / d);
  // The JPEG bytes are read once and written into all 600 files, inside and outside alike.
  const std::string jpeg = media_fixtures::read(media_fixtures::make_jpeg(home / "jpeg", "x.jpg", "-quality 80"));
  constexpr int kFiles = 300;
  // Inodes identify every file, so a file filed into dest can be traced to where it came from.
  std::map<std::string, ino_t> outside;  // name -> inode
  std::set<ino_t> inside;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    media_fixtures::write(sub + "/" + name, jpeg);
    media_fixtures::write(home / "outside/" + name, jpeg);
    struct stat st {};
    ASSERT_EQ(::stat((sub + "/" + name).c_str(), &st), 0);
    inside.insert(st.st_ino);
    ASSERT_EQ(::stat((home / "outside/" + name).c_str(), &st), 0);
    outside[name] = st.st_ino;
  }

  rescue::Listener listener;
  auto store = std::make_shared<rescue::Store>();
  auto info = start_for(home / ".config/app", store, listener);
  ASSERT_TRUE(info) << info.error();
  std::vector<rescue::Item> items;
  std::vector<std::string> keys;
  for (int i = 0; i < kFiles; ++i) {
    keys.push_back("k" + std::to_string(i));
    items.push_back(rescue_fixtures::item(keys.back()));
  }
  store->merge(items);
  store->request(keys, home / "dest", false);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // Each cycle moves the real folder aside, puts a link to the outside folder in its place,
  // removes the link, then moves the real folder back.
  std::thread swapper([&] {
    while (!stop.load()) {
      std::filesystem::rename(sub, aside);
      std::filesystem::create_directory_symlink(home / "outside", sub);
      std::filesystem::remove(sub);
      std::filesystem::rename(aside, sub);
      ++swaps;
    }
  });
  const std::vector<std::string> auth = {"x-ovk-token: " + info->token, "Content-Type: application/json"};
  int verified = 0;
  // At least 4 s of swapping, and on until a file was filed meanwhile: on a loaded
  // machine the folder can stand aside at every filing of those seconds.
  const auto start = std::chrono::steady_clock::now();
  // True once anything has been filed into dest.
  const auto filed_any = [&] { return !std::filesystem::is_empty(home / "dest"); };
  for (int round = 0;; ++round) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The loop stops at 60 s, or after 4 s once something has been filed.
    if (elapsed >= std::chrono::seconds(60) || (elapsed >= std::chrono::seconds(4) && filed_any())) break;
    // Cycles through the files; after the first pass, keys are reported again.
    const int i = round % kFiles;
    const std::string body = Json{
        {"media_key", keys[i]},
        {"local_path", sub + "/p" + std::to_string(i) + ".jpg"},
        {"bytes", jpeg.size()}}.dump();
    const auto r = Json::parse(http("POST", info->port, "/downloaded", auth, &body).body);
    if (r["state"] == "verified") ++verified;
  }
  stop = true;
  swapper.join();
  // Filing has to finish before dest is read, or a late move could escape the check.
  ASSERT_TRUE(filing_settled(*store)) << "filing still running";

  EXPECT_GT(swaps.load(), 0);
  // At least one accepted report proves reports really ran while the folder was being swapped.
  EXPECT_GT(verified, 0) << "no report was ever accepted: the race was not run";
  for (const auto& [name, ino] : outside) {
    struct stat st {};
    // Every outside file is still in place with its original inode.
    EXPECT_EQ(::stat((home / "outside/" + name).c_str(), &st), 0) << name << " was moved from outside";
    EXPECT_EQ(st.st_ino, ino) << name;
  }
  std::size_t filed = 0;
  for (const auto& e : std::filesystem::directory_iterator(home / "dest")) {
    struct stat st {};
    // lstat does not follow links, so a link placed in dest shows its own inode and fails the
    // check.
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_TRUE(inside.contains(st.st_ino)) << e.path() << " did not come from the download folder";
    ++filed;
  }
  EXPECT_GT(filed, 0u);
  // Prints the counts so each run shows how much of the race was exercised.
  std::printf("%d swaps, %d reports verified, %zu files filed, none from outside\n", swaps.load(), verified, filed);
}

TEST(ListenerInfo, BeforeAnyStart) {
  rescue::Listener listener;
  base::JsonWriter w;
  write_json(w, rescue::listener_info(listener));
  // Before any start, the info reports a stopped listener with port 0 and an empty token, in the
  // key order the writer produced.
  EXPECT_EQ(w.text(), R"({"running":false,"port":0,"token":"","auto_discoverable":false})");
}

}  // namespace

// The updater's version order, minisign verification with signatures made by minisign
// itself, the manifest, and installs from a loopback HTTPS server with a test CA.
#include "update/updater.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace {

using testing_support::read_file;
using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

void run_ok(const std::string& cmd) {
  int status = 0;
  const auto out = run_capture(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

// A minisign key pair in `dir`; answers the public key's key line.
std::string make_key(const TempDir& dir, const std::string& name) {
  run_ok("minisign -G -W -p " + sh_quote(dir / (name + ".pub")) + " -s " + sh_quote(dir / (name + ".key")) +
         " >/dev/null");
  const auto text = read_file(dir / (name + ".pub"));
  const auto nl = text.find('\n');
  std::string line = text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Signs `file` with key `name`; `legacy` makes an "Ed" signature over the file itself.
std::string sign(const TempDir& dir, const std::string& name, const std::string& file, const std::string& trusted,
                 bool legacy = false) {
  const std::string sig = file + ".minisig";
  run_ok("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sh_quote(dir / (name + ".key")) + " -m " +
         sh_quote(file) + " -x " + sh_quote(sig) + " -t " + sh_quote(trusted) + " </dev/null >/dev/null");
  return read_file(sig);
}

TEST(VersionOrder, FollowsPrecedence) {
  const char* ascending[] = {"0.9.18",        "0.9.19",         "0.9.20-alpha", "0.9.20-alpha.1", "0.9.20-alpha.beta",
                             "0.9.20-beta.2", "0.9.20-beta.11", "0.9.20-rc.1",  "0.9.20",         "0.10.0",
                             "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = update::parse_version(ascending[i]);
    const auto b = update::parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_TRUE(update::compare(*a, *b) == std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(update::compare(*b, *a) == std::strong_ordering::greater);
  }
  EXPECT_TRUE(update::compare(*update::parse_version("1.2.3+build.7"), *update::parse_version("1.2.3")) ==
              std::strong_ordering::equal);
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+"})
    EXPECT_FALSE(update::parse_version(bad)) << bad;
}

class Signatures : public ::testing::Test {
 protected:
  TempDir dir;
  std::string pub;
  std::string file;
  void SetUp() override {
    pub = make_key(dir, "maker");
    file = write_file(dir / "build.bin", "the new build\n");
  }
};

TEST_F(Signatures, ValidPrehashedAndLegacy) {
  auto key = update::parse_public_key(pub);
  ASSERT_TRUE(key) << key.error();
  for (bool legacy : {false, true}) {
    const auto sig = sign(dir, "maker", file, "version:0.9.20", legacy);
    auto comment = update::verify(*key, sig, read_file(file));
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "version:0.9.20");
  }
}

TEST_F(Signatures, RefusesAlteredInputs) {
  auto key = update::parse_public_key(read_file(dir / "maker.pub"));  // the whole key file parses too
  ASSERT_TRUE(key) << key.error();
  const auto sig = sign(dir, "maker", file, "version:0.9.20");
  std::string data = read_file(file);

  std::string flipped = data;
  flipped[3] ^= 0x01;
  EXPECT_EQ(update::verify(*key, sig, flipped).error(), "the update's signature does not verify");

  make_key(dir, "other");
  const auto other_sig = sign(dir, "other", file, "version:0.9.20");
  EXPECT_EQ(update::verify(*key, other_sig, data).error(), "the update is signed with a different key");

  std::string edited = sig;
  const auto at = edited.find("version:0.9.20");
  edited.replace(at, 14, "version:0.9.99");
  EXPECT_EQ(update::verify(*key, edited, data).error(), "the update signature's trusted comment does not verify");

  EXPECT_FALSE(update::verify(*key, "not a signature", data));
  EXPECT_FALSE(update::parse_public_key("RWQ"));
}

// A loopback HTTPS server over a folder, with a CA made for it; stopped by its PID.
class Server {
 public:
  explicit Server(const TempDir& dir) : root_(dir / "www") {
    fs::create_directories(root_);
    run_ok(std::string(OVK_UPDATE_TEST_DIR) + "/make-test-ca.sh " + sh_quote(dir.path()));
    ca_ = dir / "ca.pem";
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("python3", "python3", (std::string(OVK_UPDATE_TEST_DIR) + "/https_server.py").c_str(), root_.c_str(),
               (dir / "server.pem").c_str(), (dir / "server.key").c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] std::string url(const std::string& rel) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + rel;
  }
  [[nodiscard]] const std::string& ca() const { return ca_; }
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string hits() const {
    return fs::exists(root_ + "/hits") ? read_file(root_ + "/hits") : std::string();
  }

 private:
  std::string root_;
  std::string ca_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// One server, CA and key for the whole suite: each test starts from a fresh installed file.
class Installs : public ::testing::Test {
 protected:
  static inline TempDir* dir_ = nullptr;
  static inline Server* server_ = nullptr;
  static inline std::string key_;
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    server_ = new Server(*dir_);
    key_ = make_key(*dir_, "maker");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  TempDir& dir = *dir_;
  Server& server = *server_;
  update::UpdaterSettings settings;
  std::string installed;

  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    settings.public_key = key_;
    settings.current_version = "0.9.19";
    settings.arch = "x86_64";
    settings.ca_file = server.ca();
    settings.endpoint = server.url("latest.json");
    fs::remove_all(dir / "app");
    fs::remove(server.root() + "/hits");
    fs::create_directories(dir / "app");
    installed = write_file(dir / "app/orvane-kestrune", "old build\n");
    ::chmod(installed.c_str(), 0755);
    settings.installed_path = installed;
  }

  // Publishes a build of `version` whose signature names `signed_version`.
  void publish(const std::string& version, const std::string& signed_version, const std::string& url_prefix = "") {
    const auto build = write_file(server.root() + "/build-" + version, "new build " + version + "\n");
    const auto sig = sign(dir, "maker", build, "version:" + signed_version);
    nlohmann::json m = {
        {"version", version},
        {"notes", "notes"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", server.url(url_prefix + "build-" + version)}, {"signature", sig}}}}}};
    write_file(server.root() + "/latest.json", m.dump());
  }

  [[nodiscard]] bool only_installed_left() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir / "app")) (void)e, ++n;
    return n == 1;
  }
};

TEST_F(Installs, CheckOffersOnlyNewerVersions) {
  for (const char* v : {"0.9.19", "0.9.18"}) {
    publish(v, v);
    auto got = update::check(settings);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->has_value()) << v;
  }
  publish("0.9.20", "0.9.20");
  auto got = update::check(settings);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->version, "0.9.20");
  EXPECT_EQ(update::offer_json(**got)["currentVersion"], "0.9.19");

  settings.arch = "riscv64";
  EXPECT_EQ(update::check(settings).error(), "the update manifest has no build for linux-riscv64");
}

TEST_F(Installs, CertificatesAreChecked) {
  publish("0.9.20", "0.9.20");
  settings.ca_file = "";  // the system's store does not know the test CA
  EXPECT_FALSE(update::check(settings));
}

TEST_F(Installs, EmptyKeyFailsWithoutRequest) {
  settings.public_key = "";
  EXPECT_EQ(update::check(settings).error(), "Updates are off in this build: no update signing key is configured");
  EXPECT_EQ(server.hits(), "");
}

TEST_F(Installs, SignedBuildReplacesTheExecutable) {
  publish("0.9.20", "0.9.20");
  auto offer = update::check(settings);
  ASSERT_TRUE(offer && offer->has_value());
  std::vector<std::string> events;
  std::uint64_t chunks = 0;
  auto ok = update::install(settings, **offer, [&](const update::InstallEvent& e) {
    if (e.kind == update::InstallEvent::Kind::progress)
      chunks += *e.length;
    else
      events.push_back(e.kind == update::InstallEvent::Kind::started ? "Started " + std::to_string(e.length.value_or(0))
                                                                     : "Finished");
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(installed), "new build 0.9.20\n");
  EXPECT_EQ(events, (std::vector<std::string>{"Started 17", "Finished"}));
  EXPECT_EQ(chunks, 17u);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(only_installed_left());
}

TEST_F(Installs, FailuresLeaveTheFileAlone) {
  struct Case {
    const char* what;
    std::string signed_version;
    std::string prefix;
    bool tamper;
  };
  for (const Case& c : {Case{"bad signature", "0.9.20", "", true}, Case{"replayed version", "0.9.19", "", false},
                        Case{"cut download", "0.9.20", "cut/", false}}) {
    publish("0.9.20", c.signed_version, c.prefix);
    auto offer = update::check(settings);
    ASSERT_TRUE(offer && offer->has_value()) << c.what;
    if (c.tamper) write_file(server.root() + "/build-0.9.20", "new build 0.9.20 but altered\n");
    auto ok = update::install(settings, **offer, [](const update::InstallEvent&) {});
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(read_file(installed), "old build\n") << c.what;
    EXPECT_TRUE(only_installed_left()) << c.what;
  }
}

TEST(ReplaceExecutable, FolderItCannotWrite) {
  if (::geteuid() == 0) {
    // root writes every folder; an immutable folder stands for one the user cannot write
    TempDir dir;
    const auto folder = dir / "ro";
    fs::create_directories(folder);
    const auto exe = write_file(folder + "/orvane-kestrune", "old\n");
    int status = 0;
    run_capture("chattr +i " + sh_quote(folder) + " 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "this file system has no immutable folders";
    auto ok = update::replace_executable(exe, "new\n");
    run_capture("chattr -i " + sh_quote(folder));
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), exe + ": installed by the system's package manager; update it there");
    EXPECT_EQ(read_file(exe), "old\n");
    return;
  }
  TempDir dir;
  const auto folder = dir / "ro";
  fs::create_directories(folder);
  const auto exe = write_file(folder + "/orvane-kestrune", "old\n");
  ::chmod(folder.c_str(), 0555);
  auto ok = update::replace_executable(exe, "new\n");
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(ok.error(), exe + ": installed by the system's package manager; update it there");
  EXPECT_EQ(read_file(exe), "old\n");
}

}  // namespace

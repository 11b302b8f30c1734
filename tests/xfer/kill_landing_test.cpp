// build/tools/ovk-invoke killed with SIGKILL part-way through a copy, a move onto
// another file system, an extraction and a duplicate: nothing is ever under the final
// name, the source stays whole, and an overwritten file keeps its old contents. With
// unnamed files nothing at all is left; through the hidden-sibling form (forced the way
// a file system without O_TMPFILE would) only hidden ".ovk-part-" siblings are.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"

using testing_support::build_path;
using testing_support::holds_bytes;
using testing_support::read_file;
using testing_support::ShmDir;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kBig = 128U << 20;  // large enough that a kill lands mid-file
constexpr std::size_t kZipped = 64U << 20;
constexpr int kAttempts = 8;
constexpr std::string_view kEndedEarly = "the tool ended";

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 8191) & 0xFF);
  return s;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts ovk-invoke with `args`; `named` forces hidden siblings through the seam.
pid_t spawn(const std::vector<std::string>& args, bool named, const std::string& data_home) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (named) ::setenv("OVK_NAMED_TEMPORARIES", "1", 1);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(122);
  }
  return pid;
}

// The size of the file the child is writing inside `folder`: a descriptor open on an
// unnamed file there ("… (deleted)") or on a hidden ".ovk-part-" sibling; -1 when none.
long long pending_size(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (d == nullptr) return -1;
  long long found = -1;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string link = fds + "/" + e->d_name;
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (!t.starts_with(folder + "/")) continue;
    if (!t.ends_with(" (deleted)") && t.find(".ovk-part-") == std::string::npos) continue;
    struct stat st {};
    if (::stat(link.c_str(), &st) == 0) found = std::max<long long>(found, st.st_size);
  }
  ::closedir(d);
  return found;
}

// Lets the child run in short steps, stopped between them, until it has written
// `at_least` bytes of the pending file in `folder`; then kills it while it is stopped, so
// a fast copy (tmpfs) cannot finish between the look and the kill. Answers what was seen
// when the decision was made.
std::string kill_when_written(Child& child, const std::string& folder, long long at_least) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  long long seen = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    ::kill(child.pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child.pid, SIGSTOP);
    int status = 0;
    if (::waitpid(child.pid, &status, WUNTRACED) != child.pid) return "the tool could not be waited for";
    if (!WIFSTOPPED(status)) {
      child.pid = -1;
      return std::string(kEndedEarly) + " (status " + std::to_string(status) + ") before the kill; last pending size " +
             std::to_string(seen);
    }
    seen = pending_size(child.pid, folder);
    if (seen >= at_least) {
      ::kill(child.pid, SIGKILL);
      ::kill(child.pid, SIGCONT);
      ::waitpid(child.pid, &status, 0);
      child.pid = -1;
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the tool was not ended by the kill";
    }
  }
  return "no pending file reached " + std::to_string(at_least) + " bytes within 120 s (last " + std::to_string(seen) +
         ")";
}

std::vector<std::string> transfer_args(const std::string& op, const std::string& source, const std::string& dest_dir) {
  const nlohmann::json args = {
      {"op", op},        {"sources", {source}}, {"destDir", dest_dir}, {"decisions", nlohmann::json::object()},
      {"totalFiles", 1}, {"totalBytes", kBig}};
  return {build_path("tools/ovk-invoke"),
          "start_transfer",
          args.dump(),
          "--wait-event",
          "transfer-done",
          "--timeout",
          "300"};
}

}  // namespace

TEST(KillDuringLanding, NothingUnderTheFinalName) {
  TempDir t;
  ShmDir shm;
  const std::string big = pattern(kBig);
  write_file(t / "src/big.bin", big);
  testing_support::write_zip(t / "a.zip", {testing_support::stored("inner.bin", big.substr(0, kZipped))});

  enum class Op { copy, copy_over, move_across, extract, duplicate };
  struct Row {
    Op op;
    const char* name;
  };
  const Row rows[] = {{Op::copy, "copy"},
                      {Op::copy_over, "copy over an old file"},
                      {Op::move_across, "move onto /dev/shm"},
                      {Op::extract, "extraction"},
                      {Op::duplicate, "duplicate"}};
  for (const bool named : {false, true}) {
    for (const Row& row : rows) {
      for (const double point : {0.02, 0.4, 0.8}) {
        SCOPED_TRACE(std::string(row.name) + (named ? ", hidden siblings" : ", unnamed files") + ", kill at " +
                     std::to_string(static_cast<int>(point * 100)) + "%");
        const std::string dest = row.op == Op::move_across ? shm.path() + "/dst" : t / "dst";
        stdfs::remove_all(dest);
        stdfs::create_directories(dest);
        std::string final_name = dest + "/big.bin";
        std::string watched = dest;
        std::size_t size = kBig;
        std::vector<std::string> args;
        switch (row.op) {
          case Op::copy:
            args = transfer_args("copy", t / "src/big.bin", dest);
            break;
          case Op::copy_over:
            args = transfer_args("copy", t / "src/big.bin", dest);
            break;
          case Op::move_across:
            args = transfer_args("move", t / "src/big.bin", dest);
            break;
          case Op::extract:
            final_name = dest + "/inner.bin";
            size = kZipped;
            args = transfer_args("copy", t / "a.zip!/inner.bin", dest);
            break;
          case Op::duplicate:
            final_name = t / "src/big (2).bin";
            watched = t / "src";
            args = {build_path("tools/ovk-invoke"), "duplicate_paths",
                    nlohmann::json{{"paths", {t / "src/big.bin"}}}.dump()};
            break;
        }
        // A loaded machine can leave this process unscheduled long enough for the tool
        // to finish a whole attempt between two looks; such an attempt proves nothing
        // about a kill, so its finished result is checked and the row is tried again.
        std::string seen;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          if (row.op == Op::copy_over) write_file(final_name, "the old contents");
          Child child{spawn(args, named, t / "data")};
          ASSERT_GT(child.pid, 0);
          seen = kill_when_written(child, watched, static_cast<long long>(point * static_cast<double>(size)));
          if (!seen.starts_with(kEndedEarly)) break;
          const std::string expected = row.op == Op::extract ? big.substr(0, kZipped) : big;
          ASSERT_TRUE(holds_bytes(final_name, expected)) << "a finished attempt left other bytes under " << final_name;
          if (row.op == Op::move_across) write_file(t / "src/big.bin", big);
          stdfs::remove(final_name);
        }
        ASSERT_EQ(seen, "");

        if (row.op == Op::copy_over) {
          EXPECT_EQ(read_file(final_name), "the old contents");
        } else {
          EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(final_name))) << final_name;
        }
        EXPECT_TRUE(holds_bytes(t / "src/big.bin", big)) << "the source is not whole";
        std::set<std::string> left = names_in(watched);
        left.erase("big.bin");
        std::set<std::string> unexpected;
        for (const std::string& n : left) {
          const bool hidden_sibling = n.starts_with(".") && n.find(".ovk-part-") != std::string::npos;
          if (!named || !hidden_sibling) unexpected.insert(n);
        }
        EXPECT_EQ(unexpected, std::set<std::string>{}) << "left in " << watched;
        if (named) {
          EXPECT_FALSE(left.empty()) << "the seam did not force a hidden sibling";
        }
        for (const std::string& n : left) stdfs::remove(watched + "/" + n);
      }
    }
  }
}

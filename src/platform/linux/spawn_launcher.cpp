// Outside programs through posix_spawn: an argument vector, no shell, no PATH search,
// no descriptor of the program's but the standard three.
// A GLib child watch on the main context reaps each child when it exits.
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>

#include "base/os_error.hpp"
#include "platform/linux/facilities.hpp"

extern char** environ;

namespace platform::linux_impl {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

void reap(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

class SpawnLauncher final : public Launcher {
 public:
  base::Status start(const std::vector<std::string>& argv, Output output,
                     const std::string& working_dir = {}) override {
    if (argv.empty() || !argv.front().starts_with('/'))
      return base::fail(base::ErrorKind::not_found, base::os_error_text(ENOENT));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    FileActions files;
    if (output == Output::discard) {
      posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&files.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&files.actions, working_dir.c_str());
    // The program it starts gets its standard descriptors and nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, args.front(), &files.actions, nullptr, args.data(), environ);
    if (err != 0)
      return base::fail(err == ENOENT ? base::ErrorKind::not_found : base::ErrorKind::other, base::os_error_text(err));
    g_child_watch_add(pid, reap, nullptr);
    return {};
  }
};

}  // namespace

std::shared_ptr<Launcher> make_launcher() { return std::make_shared<SpawnLauncher>(); }

}  // namespace platform::linux_impl

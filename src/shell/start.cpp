#include "shell/start.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "base/os_error.hpp"
#include "base/process_signals.hpp"
#include "config/app_config.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/plugins.hpp"
#include "shell/setup_hook.hpp"
#include "shell/shell_app.hpp"

namespace shell {
namespace {

constexpr int kFatalStatus = 101;
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalStatus);
}

struct ConfigJob {
  std::optional<Result<config::AppConfig>> built;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->built = config::build_app_config();
  } catch (const std::exception& e) {
    job->built = Result<config::AppConfig>(base::fail(e.what()));
  } catch (...) {
    job->built = Result<config::AppConfig>(base::fail("unknown failure"));
  }
  return nullptr;
}

// The configuration is built on its own named thread with an 8 MiB stack; start-up waits.
config::AppConfig configuration() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job;
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal("unable to create thread with 8MiB stack: " + base::os_error_text(err));
  pthread_setname_np(thread, "app-config");
  pthread_join(thread, nullptr);
  if (!job.built || !*job.built) {
    fatal("the generated application context failed during its creation: " +
          (job.built ? job.built->error() : std::string("no result")));
  }
  return std::move(**job.built);
}

}  // namespace

void run() {
  // Before any thread exists, so every thread inherits it.
  base::ignore_file_size_signal();
  static ShellApp app;  // lives until the process ends inside the event loop
  app.add_plugin(add_opener);
  app.add_plugin(add_updater);
  app.add_plugin(add_process);
  app.add_plugin(add_os_facts);
  app.add_plugin(add_folder_chooser);
  // Window state: the shell restores ".window-state.json" when it creates the window and
  // saves it when the program ends.
  app.add_plugin(add_page_ops);
  app::register_shared_state(app.state(), gtk_desktop());
  app.set_setup(setup_hook);
  // Quitting stops the running transfers and lets each job remove what it had partly
  // written, for at most a few seconds, before the process ends.
  app.set_before_quit(app::before_quit(app.state()));
  app.set_commands(app::command_table());
  auto config = configuration();
  if (auto ran = app.run(std::move(config)); !ran) fatal(ran.error());
  std::_Exit(0);
}

}  // namespace shell

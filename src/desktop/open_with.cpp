/*
 * Serves Open With. open_with_apps asks the desktop for a file's applications on the blocking pool
 * and draws their icons on the main thread. open_with starts the chosen application or terminal on
 * the blocking pool. choose_app runs the desktop's chooser on the main thread and waits for its
 * answer.
 */
#include "desktop/open_with.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/path_kinds.hpp"
#include "base/runtime.hpp"
#include "desktop/file_uri.hpp"
#include "desktop/main_call.hpp"

namespace desktop {

Result<std::vector<AppChoice>> open_with_apps(std::shared_ptr<platform::Applications> apps, std::string path) {
  if (base::is_remote(path)) return base::fail(std::string(base::kLocalOnly));
  return base::Runtime::global().run_blocking([&] {
    const std::vector<platform::AppEntry> found = apps->apps_for(path);
    std::vector<AppChoice> choices = run_on_main([&] {
      std::vector<AppChoice> drawn;
      drawn.reserve(found.size());
      for (const auto& e : found) {
        drawn.push_back(
            AppChoice{e.name, e.desktop_file, e.is_default, std::nullopt, apps->icon_png(e.icon, kAppIconSize)});
      }
      return drawn;
    });
    // Sorting happens back on the pool thread, after the main thread has returned the drawn list.
    order_choices(choices);
    return Result<std::vector<AppChoice>>(std::move(choices));
  });
}

namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Status open_with(std::shared_ptr<platform::Applications> apps, std::shared_ptr<platform::Launcher> launcher,
                       std::string app, std::vector<std::string> paths) {
  if (auto local = base::refuse_remote(paths); !local) return local;
  for (const auto& p : paths) {
    if (auto absolute = base::require_absolute(p); !absolute) return absolute;
  }
  return base::Runtime::global().run_blocking([&]() -> base::Status {
    // Only an absolute path ending in .desktop is taken as an entry; anything else is refused
    // below unless the terminal case applies.
    const bool desktop_file = app.starts_with('/') && app.ends_with(".desktop");
    // A terminal opens at a folder as its working folder: given as an argument it
    // would be taken for a command to run or a file to open.
    if (paths.size() == 1 && is_folder(paths.front())) {
      if (app == kSystemTerminal) {
        // The folder is passed as the working folder with no argument; a missing program becomes
        // "x-terminal-emulator: not installed".
        auto started = launcher->start({kSystemTerminalProgram}, platform::Launcher::Output::discard, paths.front());
        if (!started && started.error().is(base::ErrorKind::not_found)) {
          return base::fail(std::string(kSystemTerminal) + ": not installed");
        }
        return started;
      }
      // A .desktop file that loads and has a terminal command starts with that command in the
      // folder. Otherwise it falls through to a normal launch with the folder as the path.
      if (desktop_file && apps->check_application(app)) {
        if (auto command = apps->terminal_command(app)) {
          return launcher->start(*command, platform::Launcher::Output::discard, paths.front());
        }
      }
    }
    if (!desktop_file) return base::fail(app + ": not an application");
    if (auto checked = apps->check_application(app); !checked) {
      // A chosen application whose entry was removed since (uninstalled) is named so.
      struct stat st {};
      // stat tells a vanished entry (ENOENT) apart from one that exists but does not load.
      if (::stat(app.c_str(), &st) != 0 && errno == ENOENT) return base::fail(app + ": not installed");
      return checked;  // not an application, or why no entry can be read at all
    }
    return apps->launch(app, paths);
  });
}

Result<std::optional<std::string>> choose_app(std::shared_ptr<platform::Applications> apps) {
  using Answer = Result<std::optional<std::string>>;
  // apps->choose is handed `done` and may call it later; await_on_main keeps the pool thread
  // waiting for that first call.
  return base::Runtime::global().run_blocking(
      [&] { return await_on_main<Answer>([&](const std::function<void(Answer)>& done) { apps->choose(done); }); });
}

}  // namespace desktop

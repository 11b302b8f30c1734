/*
 * Recording fakes of the clipboard, applications, file manager, launcher and window, so that
 * command tests can check what was asked and how a refusal is reported. Calls that receive
 * something from a command keep it in public vectors, and the clipboard, file manager and launcher
 * fail on demand through fields the test sets. The clipboard and icon checks start true and turn
 * false for good after one call made off the main thread, while chooser_on_main reflects only the
 * latest choose. choose keeps its callback, so the test decides when and with what the chooser
 * answers.
 */
#pragma once
// Recording stand-ins for the desktop facilities, for tests of the commands' logic.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/main_thread.hpp"
#include "ipc/app.hpp"
#include "platform/applications.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/launcher.hpp"

namespace fakes {

class Clipboard final : public platform::Clipboard {
 public:
  base::Status set_text(const std::string& text) override {
    // The && makes one call off the main thread stick: once false, the flag stays false.
    main_thread_only = main_thread_only && base::on_main_thread();
    texts.push_back(text);
    // The text is recorded before the refusal, so a refused set still shows in texts.
    return refuse ? base::fail(cause) : base::Status{};
  }
  base::Status set_files(platform::FileClip clip) override {
    main_thread_only = main_thread_only && base::on_main_thread();
    clips.push_back(std::move(clip));
    return refuse ? base::fail(cause) : base::Status{};
  }

  bool refuse = false;
  std::string cause;
  bool main_thread_only = true;
  std::vector<std::string> texts;
  std::vector<platform::FileClip> clips;
};

class Applications final : public platform::Applications {
 public:
  std::vector<platform::AppEntry> apps_for(const std::string& path) override {
    // apps_for and launch lock the same mutex around the records they write.
    std::lock_guard lock(mutex);
    asked.push_back(path);
    return listed;
  }
  std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon, int size) override {
    icons_on_main = icons_on_main && base::on_main_thread();
    if (icon.empty()) return std::nullopt;
    // Two bytes stand for an icon: the name's first byte and the size, so "z-icon" at size 32
    // becomes {122, 32}.
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(icon.front()), static_cast<std::uint8_t>(size)};
  }
  // Exact string match, so "ed.desktop" does not match "/apps/ed.desktop".
  base::Status check_application(const std::string& desktop_file) override {
    for (const auto& a : applications) {
      if (a == desktop_file) return {};
    }
    return base::fail(desktop_file + ": not an application");
  }
  std::optional<std::vector<std::string>> terminal_command(const std::string& desktop_file) override {
    const auto it = terminals.find(desktop_file);
    // A desktop file missing from the map is treated as no terminal.
    if (it == terminals.end()) return std::nullopt;
    return it->second;
  }
  base::Status launch(const std::string& desktop_file, const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex);
    launches.emplace_back(desktop_file, paths);
    // The launch is recorded before the failure is returned, so failed launches still count.
    if (!launch_error.empty()) return base::fail(launch_error);
    return {};
  }
  // The chooser flag is overwritten each call; the callback is kept for the test to call with an
  // answer.
  void choose(ChooseDone done) override {
    chooser_on_main = base::on_main_thread();
    pending_choice = std::move(done);
  }

  std::mutex mutex;
  std::vector<platform::AppEntry> listed;
  std::vector<std::string> applications;                      // desktop files that load
  std::map<std::string, std::vector<std::string>> terminals;  // desktop files of terminals: their commands
  std::string launch_error;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  bool icons_on_main = true;
  bool chooser_on_main = false;
  // The test sets this to nullptr before each call, so a non-null value marks a new choose.
  ChooseDone pending_choice;
};

class FileManager final : public platform::FileManager {
 public:
  base::Status show_item_properties(const std::string& uri) override {
    shown.push_back(uri);
    return error.empty() ? base::Status{} : base::fail(error);
  }
  base::Status preview(const std::string& uri) override {
    previewed.push_back(uri);
    return error.empty() ? base::Status{} : base::fail(error);
  }

  std::string error;
  std::vector<std::string> shown;
  std::vector<std::string> previewed;
};

class Launcher final : public platform::Launcher {
 public:
  base::Status start(const std::vector<std::string>& argv, Output output,
                     const std::string& working_dir = {}) override {
    started.push_back(argv);
    outputs.push_back(output);
    working_dirs.push_back(working_dir);
    // An empty error text means success; otherwise the whole Error is returned, so its kind, such
    // as not_found, reaches the command.
    return error.text.empty() ? base::Status{} : base::fail(error);
  }

  base::Error error;
  std::vector<std::vector<std::string>> started;
  std::vector<Output> outputs;
  std::vector<std::string> working_dirs;
};

class Window final : public ipc::Window {
 public:
  // Counts calls so a test can see that the window was asked exactly once.
  void bring_to_front() override { ++raised; }
  int raised = 0;
};

}  // namespace fakes

#pragma once
// Hand-offs to the rest of the desktop: a quick preview, the file manager's information
// window, the external editor, and raising the program's own window. The first three
// return as soon as the request is out, without waiting for it to be carried out.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/file_manager.hpp"
#include "platform/launcher.hpp"
#include "platform/window.hpp"

namespace desktop {

// Where the editor's command-line launcher is installed, in the order they are tried.
[[nodiscard]] const std::vector<std::string>& editor_launchers();

// Main thread, all of them.
[[nodiscard]] base::Status quick_look(std::shared_ptr<platform::FileManager> fm, std::string path);
[[nodiscard]] base::Status native_info(std::shared_ptr<platform::FileManager> fm, std::string path);

// "VS Code" once the editor was started; "no-editor" when no launcher is installed.
[[nodiscard]] Result<std::string> launch_editor(platform::Launcher& launcher,
                                                const std::vector<std::string>& candidates, const std::string& path);
[[nodiscard]] Result<std::string> open_in_editor(std::shared_ptr<platform::Launcher> launcher, std::string path);

[[nodiscard]] base::Status bring_to_front(platform::Window* window);

}  // namespace desktop

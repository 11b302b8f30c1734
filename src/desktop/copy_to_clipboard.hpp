#pragma once
// The copy commands: files and text put on the desktop clipboard (platform::Clipboard).
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace desktop {

// Pictures larger than this go on the clipboard as files only.
inline constexpr std::uint64_t kClipImageLimit = 52'428'800;

// Main thread.
[[nodiscard]] base::Status copy_text(std::shared_ptr<platform::Clipboard> clipboard, std::string text);

// A pool thread: checks the paths, builds the clip on the blocking pool and sets it on
// the main thread.
[[nodiscard]] base::Status copy_files(std::shared_ptr<platform::Clipboard> clipboard, std::vector<std::string> paths);

// What the clipboard receives for the paths; an error when one has no file URI.
[[nodiscard]] Result<platform::FileClip> file_clip(const std::vector<std::string>& paths);

}  // namespace desktop

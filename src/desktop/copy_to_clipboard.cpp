/*
 * Puts text or files on the clipboard. copy_files checks the paths on the calling thread. Then, on
 * the blocking pool, it builds a clip of file URIs, adding for a single path its name and, for a
 * picture, PNG bytes, and hands the clip to the clipboard on the main thread. The PNG is only
 * added when it can be made: a missing, oversized, non-regular or unconvertible picture is simply
 * left out.
 */
#include "desktop/copy_to_clipboard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "base/ascii.hpp"
#include "base/path_kinds.hpp"
#include "base/paths.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "desktop/file_uri.hpp"
#include "desktop/main_call.hpp"
#include "platform/image_png.hpp"

namespace desktop {
namespace {

constexpr std::array<std::string_view, 10> kImageExtensions = {"png",  "jpg", "jpeg", "gif",  "tif",
                                                               "tiff", "bmp", "heic", "heif", "webp"};

// The image extension of the name, lower-cased, or empty when it is no picture's.
std::string image_extension(std::string_view name) {
  // Only the text after the last dot counts: "a.tar.PNG" gives "png", while a name with no dot
  // gives empty.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext = base::ascii_lower(name.substr(dot + 1));
  for (auto known : kImageExtensions) {
    if (ext == known) return ext;
  }
  return {};
}

// Reads up to `size` bytes. A short read or an error part-way returns what was read so far, so the
// result may be shorter than the file; only a failed open gives nullopt.
std::optional<std::string> read_whole(const std::string& path, std::uint64_t size) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string data(size, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

// PNG bytes of the picture at `path`, or nullopt: any failure only leaves it out.
std::optional<std::string> picture_png(const std::string& path, std::string_view ext) {
  struct stat st {};
  // Only a regular file is read, so a folder or device named like a picture is left out.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kClipImageLimit) return std::nullopt;
  auto bytes = read_whole(path, size);
  if (!bytes) return std::nullopt;
  if (ext == "png") return bytes;  // passed through undecoded
  return platform::encode_png(*bytes);
}

std::string refused(std::string_view what, const std::string& cause) {
  std::string msg(what);
  if (!cause.empty()) msg += ": " + cause;
  return msg;
}

}  // namespace

base::Status copy_text(std::shared_ptr<platform::Clipboard> clipboard, std::string text) {
  if (auto set = clipboard->set_text(base::lossy_utf8(text)); !set) {
    return base::fail(refused("The clipboard refused the text", set.error()));
  }
  return {};
}

Result<platform::FileClip> file_clip(const std::vector<std::string>& paths) {
  platform::FileClip clip;
  for (const auto& p : paths) {
    auto uri = file_uri(p);
    if (!uri) return base::fail(uri.error());
    clip.uris.push_back(std::move(*uri));
  }
  // Only a single path gets a name and possibly a picture; several files go as URIs alone.
  if (paths.size() == 1) {
    const std::string& only = paths.front();
    if (auto name = base::file_name_of(only)) {
      const std::string ext = image_extension(*name);
      clip.name = base::lossy_utf8(*name);
      if (!ext.empty()) clip.png = picture_png(only, ext);
    }
  }
  return clip;
}

base::Status copy_files(std::shared_ptr<platform::Clipboard> clipboard, std::vector<std::string> paths) {
  if (paths.empty()) return base::fail("Nothing selected");
  if (auto local = base::refuse_remote(paths); !local) return local;
  for (const auto& p : paths) {
    struct stat st {};
    // A path with a NUL byte would be cut short by c_str(), so it is reported as gone, like one
    // stat cannot find.
    if (p.find('\0') != std::string::npos || ::stat(p.c_str(), &st) != 0) {
      return base::fail(p + " is no longer there");
    }
  }
  return base::Runtime::global().run_blocking([&]() -> base::Status {
    auto clip = file_clip(paths);
    // file_clip's own error text is replaced by this fixed message.
    if (!clip) return base::fail("The clipboard refused the files");
    // The clip is moved into the main-thread call, and run_on_main blocks this pool thread until
    // set_files returns.
    auto set = run_on_main([&] { return clipboard->set_files(std::move(*clip)); });
    if (!set) return base::fail(refused("The clipboard refused the files", set.error()));
    return {};
  });
}

}  // namespace desktop

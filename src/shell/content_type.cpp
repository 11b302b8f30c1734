#include "shell/content_type.hpp"

#include <memory>

#include <gio/gio.h>

#include "base/utf8.hpp"

namespace shell {
namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Script and style modules must carry their web types whatever the desktop's database says.
std::string web_type(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto ext = name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "wasm") return "application/wasm";
  return {};
}

// The first bytes may end inside a character: up to three trailing bytes are let off.
bool looks_utf8(std::string_view head) {
  for (std::size_t cut = 0; cut < 4 && cut <= head.size(); ++cut) {
    if (base::is_valid_utf8(head.substr(0, head.size() - cut))) return true;
  }
  return false;
}

}  // namespace

std::string content_type_for(std::string_view name, std::string_view head) {
  std::string type = web_type(name);
  if (type.empty()) {
    const std::string file(name);
    gboolean uncertain = FALSE;
    GText guessed(
        g_content_type_guess(file.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain));
    GText mime(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
    type = mime ? mime.get() : "application/octet-stream";
  }
  if (type.starts_with("text/") && looks_utf8(head)) type += "; charset=utf-8";
  return type;
}

}  // namespace shell

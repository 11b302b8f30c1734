/*
 * Keeps one JSON object in a file, keyed by window label, each entry holding width, height,
 * maximized and, when known, x and y. Loading and saving both start from read_all, which turns a
 * missing, unreadable or non-object file into an empty object. A damaged file therefore yields no
 * state on load and is replaced by a fresh object on the next save.
 */
#include "shell/window_state.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/stored_file.hpp"
#include "base/strict_json.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;

// Through the stored files' reader, which never waits on what sits at the name, and the
// strict parser, whose depth limit keeps the rewrite at exit from recursing without end.
Json read_all(const std::string& file) {
  auto stored = base::read_stored_file(file);
  if (!stored || !*stored) return Json::object();
  auto value = base::strict_json::parse((*stored)->text);
  if (!value || !value->is_object()) return Json::object();
  return base::strict_json::to_json(*value);
}

// Reads an integer field only within plus or minus 1,000,000. A missing, non-integer or
// out-of-range value reads as absent, so the narrowing cast below cannot overflow.
std::optional<int> int_field(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<long long>();
  if (v < -1000000 || v > 1000000) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<WindowState> load_window_state(const std::string& file, std::string_view label) {
  const Json all = read_all(file);
  const auto it = all.find(std::string(label));
  if (it == all.end() || !it->is_object()) return std::nullopt;
  WindowState s;
  const auto w = int_field(*it, "width");
  const auto h = int_field(*it, "height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = int_field(*it, "x");
  s.y = int_field(*it, "y");
  // A position is kept only as a pair: with x alone or y alone, both are dropped and the window
  // opens without a position.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  if (const auto m = it->find("maximized"); m != it->end() && m->is_boolean()) s.maximized = m->get<bool>();
  return s;
}

base::Status save_window_state(const std::string& file, std::string_view label, const WindowState& state) {
  // The whole file is read first so that the entries of other labels survive the rewrite below.
  Json all = read_all(file);
  Json entry = {{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  all[std::string(label)] = entry;
  return base::write_stored_file(file, all.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
                                 base::FileMode::normal);
}

// Worked cases: wanted 1600x1000 with minimum 800x600 in area 1280x720 gives 1280x720. In area
// 640x480 it gives 800x600, because the minimum wins over the area.
Size fit_window_size(Size wanted, Size minimum, Size area) {
  if (area.width <= 0 || area.height <= 0) return wanted;
  return {std::max(std::min(wanted.width, area.width), minimum.width),
          std::max(std::min(wanted.height, area.height), minimum.height)};
}

}  // namespace shell

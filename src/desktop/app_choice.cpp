/*
 * Writes one application choice as a JSON object, and sorts a list of choices for the Open With
 * menu.
 */
#include "desktop/app_choice.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace desktop {

void write_json(base::JsonWriter& w, const AppChoice& c) {
  w.begin_object();
  w.field("name", c.name);
  w.field("path", c.path);
  w.field("is_default", c.is_default);
  w.field("version", c.version);
  w.field("icon", c.icon);
  w.end_object();
}

void order_choices(std::vector<AppChoice>& choices) {
  struct Keyed {
    std::string lower;
    AppChoice choice;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(choices.size());
  // Each name is lower-cased once here rather than inside the comparator. The choices are moved
  // into the keyed copies and moved back after sorting.
  for (auto& c : choices) keyed.push_back({base::to_lower(c.name), std::move(c)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.choice.is_default != b.choice.is_default) return a.choice.is_default;
    return a.lower < b.lower;  // std::string compares as unsigned bytes
  });
  choices.clear();
  for (auto& k : keyed) choices.push_back(std::move(k.choice));
}

}  // namespace desktop

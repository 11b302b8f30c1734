/*
 * Converts shortcut text between the page's notation and GTK's accelerator syntax, in both
 * directions. gtk_accelerator_text splits the text at each '+', maps every part but the last
 * through modifier and the last through key_name, and turns the whole result empty as soon as one
 * part is unknown. shortcut_label walks the "<...>" prefixes of a GTK accelerator and rebuilds
 * them as words in a fixed order.
 */
#include "shell/accelerator.hpp"

#include <array>
#include <utility>

#include "base/ascii.hpp"

namespace shell {
namespace {

using base::ascii_lower;

// Expects a part that is already lowercased; an unknown word gives empty, which
// gtk_accelerator_text treats as failure for the whole text.
std::string modifier(const std::string& part) {
  if (part == "cmdorctrl" || part == "commandorcontrol" || part == "ctrl" || part == "control") return "<Control>";
  if (part == "alt" || part == "option") return "<Alt>";
  if (part == "shift") return "<Shift>";
  if (part == "super" || part == "cmd" || part == "command" || part == "meta") return "<Super>";
  return {};
}

std::string key_name(std::string_view part) {
  const std::string l = ascii_lower(part);
  // A single letter or digit is GTK's own key name in lowercase, so "C" becomes "c".
  if (l.size() == 1 && std::isalnum(static_cast<unsigned char>(l[0]))) return l;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNames = {{
      {"enter", "Return"},  {"return", "Return"}, {"delete", "Delete"},  {"backspace", "BackSpace"},
      {"space", "space"},   {"tab", "Tab"},       {"escape", "Escape"},  {"esc", "Escape"},
      {"up", "Up"},         {"down", "Down"},     {"left", "Left"},      {"right", "Right"},
      {"home", "Home"},     {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
      {"insert", "Insert"}, {"plus", "plus"},     {"minus", "minus"},    {"/", "slash"},
  }};
  for (const auto& [from, to] : kNames) {
    if (l == from) return std::string(to);
  }
  // Function keys are matched by shape alone: "f5" gives "F5" and "f12" gives "F12", while "f123"
  // or "fx" fall through to empty.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::isdigit(static_cast<unsigned char>(l[1])) &&
      (l.size() == 2 || std::isdigit(static_cast<unsigned char>(l[2])))) {
    return "F" + l.substr(1);
  }
  return {};
}

}  // namespace

std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string mods;
  std::string_view rest = accelerator;
  for (;;) {
    // Example "Ctrl++": the first search finds '+' at 4, adding "<Control>" and leaving "+";
    // searching "+" from index 1 finds nothing, so the loop ends.
    const auto plus = rest.find('+', 1);  // a lone "+" key stays a key
    if (plus == std::string_view::npos) break;
    const std::string m = modifier(ascii_lower(rest.substr(0, plus)));
    if (m.empty()) return {};
    mods += m;
    rest = rest.substr(plus + 1);
  }
  // A rest of exactly "+" has to be caught here, because key_name only knows the word "plus".
  const std::string key = rest == "+" ? std::string("plus") : key_name(rest);
  if (key.empty()) return {};
  return mods + key;
}

std::string shortcut_label(std::string_view gtk_accelerator) {
  std::string shift, ctrl, alt, super;
  std::string_view rest = gtk_accelerator;
  while (rest.starts_with('<')) {
    const auto close = rest.find('>');
    if (close == std::string_view::npos) return {};
    const std::string m = base::ascii_lower(rest.substr(1, close - 1));
    // A modifier named twice only sets its string again, so "<Control><Control>z" still gives
    // "Ctrl+Z".
    if (m == "control" || m == "ctrl" || m == "primary")
      ctrl = "Ctrl+";
    else if (m == "shift")
      shift = "Shift+";
    else if (m == "alt" || m == "mod1")
      alt = "Alt+";
    else if (m == "super")
      super = "Super+";
    else
      return {};
    rest.remove_prefix(close + 1);
  }
  if (rest.empty()) return {};
  std::string key(rest);
  // Only a single lowercase letter is uppercased; longer key names such as "F11" or "Page_Up" pass
  // as they stand.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
  // The order GTK itself shows them in.
  return shift + ctrl + alt + super + key;
}

}  // namespace shell

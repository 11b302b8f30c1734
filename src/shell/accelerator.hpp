#pragma once
#include <string>
#include <string_view>

namespace shell {

// The page's shortcut text ("CmdOrCtrl+Shift+C", "Alt+Shift+Enter", "F5") in GTK's
// accelerator syntax ("<Control><Shift>c"); empty when a part is not known.
[[nodiscard]] std::string gtk_accelerator_text(std::string_view accelerator);

// How a menu item shows its GTK accelerator ("<Control><Shift>z"): "Shift+Ctrl+Z", in the
// English of the menu's own titles whatever the desktop's language; empty when unknown.
[[nodiscard]] std::string shortcut_label(std::string_view gtk_accelerator);

}  // namespace shell

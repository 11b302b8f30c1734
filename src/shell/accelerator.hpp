#pragma once
#include <string>
#include <string_view>

namespace shell {

// The page's shortcut text ("CmdOrCtrl+Shift+C", "Alt+Shift+Enter", "F5") in GTK's
// accelerator syntax ("<Control><Shift>c"); empty when a part is not known.
[[nodiscard]] std::string gtk_accelerator_text(std::string_view accelerator);

}  // namespace shell

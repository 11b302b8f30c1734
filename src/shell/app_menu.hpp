#pragma once
// The application's menu bar and the `menu` event of its three custom items.
#include "base/result.hpp"

namespace shell {
class ShellApp;
}

namespace appmenu {

// The ids of the custom items, also the `menu` event's payload.
inline constexpr const char* kCheckUpdates = "check-updates";
inline constexpr const char* kReportProblem = "report-problem";
// Edit > Select All (Ctrl+A): the page marks what has the focus.
inline constexpr const char* kSelectAll = "select-all";
inline constexpr const char* kKnownIssues = "known-issues";

// Builds the menu bar (application, Edit, View, Window, Help), puts it above the page in
// place of any earlier one, and wires the custom items to emit `menu` with their ids.
[[nodiscard]] base::Status install(shell::ShellApp& app);

}  // namespace appmenu

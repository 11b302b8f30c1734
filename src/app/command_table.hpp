#pragma once
#include <vector>

#include "ipc/router.hpp"

namespace app {

// Every command the page can call: name, where it runs, and its handler with the
// arguments in the order they are obtained.
[[nodiscard]] std::vector<ipc::Command> command_table();

}  // namespace app

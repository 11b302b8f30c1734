#pragma once

namespace shell {

// Builds and runs the program: the shell with its plug-ins, the shared state, the setup
// hook and the command router, the configuration on its own thread, then the window's
// event loop. Does not return; fatal start-up failures end the process with status 101.
[[noreturn]] void run();

}  // namespace shell

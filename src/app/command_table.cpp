#include "app/command_table.hpp"

#include "fs/start_path.hpp"

namespace app {

using ipc::Runs;
using ipc::arg;
using ipc::handler;

std::vector<ipc::Command> command_table() {
  return {
      {"start_path", Runs::main, handler(fs::start_path)},
  };
}

}  // namespace app

#include "app/command_table.hpp"

#include "archive/temp_extract.hpp"
#include "fs/start_path.hpp"

namespace app {

using ipc::Runs;
using ipc::arg;
using ipc::handler;

std::vector<ipc::Command> command_table() {
  return {
      {"start_path", Runs::main, handler(fs::start_path)},
      {"temp_extract", Runs::main, handler(archive::temp_extract, arg<std::string>("path"))},
  };
}

}  // namespace app

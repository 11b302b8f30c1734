#include "app/command_table.hpp"

#include "fs/delete.hpp"
#include "fs/folder_ops.hpp"
#include "fs/start_path.hpp"
#include "xfer/transfers.hpp"

namespace app {

using ipc::Runs;
using ipc::arg;
using ipc::handler;

std::vector<ipc::Command> command_table() {
  return {
      {"start_path", Runs::main, handler(fs::start_path)},
      {"delete_to_trash", Runs::main, handler(fs::delete_to_trash, arg<std::vector<std::string>>("paths"))},
      {"delete_permanent", Runs::task, handler(fs::delete_permanent, arg<std::vector<std::string>>("paths"))},
      {"make_dir", Runs::main, handler(fs::make_dir, arg<std::string>("parent"), arg<std::string>("name"))},
      {"rename_path", Runs::main, handler(fs::rename_path, arg<std::string>("path"), arg<std::string>("newName"))},
      {"duplicate_paths", Runs::main, handler(fs::duplicate_paths, arg<std::vector<std::string>>("paths"))},
      {"cancel_transfer", Runs::main, handler(xfer::cancel_transfer, ipc::shared<xfer::Transfers>, arg<std::uint64_t>("id"))},
  };
}

}  // namespace app

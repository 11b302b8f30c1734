#include "app/command_table.hpp"

#include "archive/temp_extract.hpp"
#include "fs/delete.hpp"
#include "fs/dir_size.hpp"
#include "fs/folder_ops.hpp"
#include "fs/list_dir.hpp"
#include "fs/read_slice.hpp"
#include "fs/start_path.hpp"
#include "xfer/plan_transfer.hpp"
#include "xfer/start_transfer.hpp"
#include "xfer/transfers.hpp"

namespace app {

using ipc::Runs;
using ipc::arg;
using ipc::handler;
using ipc::shared;
using ipc::app_handle;

std::vector<ipc::Command> command_table() {
  return {
      {"start_path", Runs::main, handler(fs::start_path)},
      {"list_dir", Runs::task, handler(fs::list_dir, app_handle, shared<conn::Registry>, shared<rescue::Store>, arg<std::string>("path"))},
      {"dir_size", Runs::task, handler(fs::dir_size, app_handle, shared<conn::Registry>, arg<std::string>("path"))},
      {"read_slice", Runs::task, handler(fs::read_slice, app_handle, shared<conn::Registry>, arg<std::string>("path"), arg<std::uint64_t>("offset"), arg<std::uint64_t>("len"))},
      {"temp_extract", Runs::main, handler(archive::temp_extract, arg<std::string>("path"))},
      {"delete_to_trash", Runs::main, handler(fs::delete_to_trash, arg<std::vector<std::string>>("paths"))},
      {"delete_permanent", Runs::task, handler(fs::delete_permanent, arg<std::vector<std::string>>("paths"))},
      {"make_dir", Runs::main, handler(fs::make_dir, arg<std::string>("parent"), arg<std::string>("name"))},
      {"rename_path", Runs::main, handler(fs::rename_path, arg<std::string>("path"), arg<std::string>("newName"))},
      {"duplicate_paths", Runs::main, handler(fs::duplicate_paths, arg<std::vector<std::string>>("paths"))},
      {"plan_transfer", Runs::task, handler(xfer::plan_transfer, app_handle, shared<conn::Registry>, arg<std::vector<std::string>>("sources"), arg<std::string>("destDir"))},
      {"start_transfer", Runs::main, handler(xfer::start_transfer, app_handle, shared<xfer::Transfers>, arg<std::string>("op"), arg<std::vector<std::string>>("sources"), arg<std::string>("destDir"), arg<std::map<std::string, std::string>>("decisions"), arg<std::uint64_t>("totalFiles"), arg<std::uint64_t>("totalBytes"))},
      {"cancel_transfer", Runs::main, handler(xfer::cancel_transfer, ipc::shared<xfer::Transfers>, arg<std::uint64_t>("id"))},
  };
}

}  // namespace app

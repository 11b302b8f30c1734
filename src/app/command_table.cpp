#include "app/command_table.hpp"

#include "archive/temp_extract.hpp"
#include "fs/dir_size.hpp"
#include "fs/list_dir.hpp"
#include "fs/read_slice.hpp"
#include "fs/start_path.hpp"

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
  };
}

}  // namespace app

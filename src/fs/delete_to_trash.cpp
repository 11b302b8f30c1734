/*
 * Both refusal checks cover the whole list before anything moves, so a refused path anywhere stops
 * the command with nothing in the Trash.
 */
#include "base/path_kinds.hpp"
#include "base/utf8.hpp"
#include "fs/delete.hpp"
#include "platform/trash.hpp"

namespace fs {

base::Status delete_to_trash(std::shared_ptr<platform::Trash> trash, std::vector<std::string> paths) {
  if (auto local = base::refuse_non_local(paths); !local) return local;
  if (auto chosen = base::refuse_folder_delete(paths); !chosen) return chosen;
  for (const std::string& p : paths) {
    // The path is made lossy UTF-8 so that a name with invalid bytes still gives readable error
    // text.
    if (auto moved = trash->move_to_trash(p); !moved) return base::fail(base::lossy_utf8(p) + ": " + moved.error());
  }
  return {};
}

}  // namespace fs

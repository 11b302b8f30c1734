/*
 * Holds one process-wide Trash behind a mutex and makes it on the first request. Setting null
 * makes the next request create a new one.
 */
#include "platform/trash.hpp"

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<Trash> g_trash;

}  // namespace

std::shared_ptr<Trash> default_trash() {
  const std::lock_guard lock(g_mutex);
  if (!g_trash) g_trash = make_desktop_trash();
  return g_trash;
}

void set_default_trash(std::shared_ptr<Trash> trash) {
  const std::lock_guard lock(g_mutex);
  g_trash = std::move(trash);
}

}  // namespace platform

#include "base/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace base {
namespace {

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  // An idle source keeps posting order; g_main_context_invoke would run at once on the
  // main thread and overtake work queued earlier.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), nullptr);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

}  // namespace base

#pragma once
// Native pop-up menus that the page builds from a list of items and shows at the pointer.
// Items: {text, enabled?, accelerator?, icon? (PNG bytes), action: channel} | {item:
// "Separator"} | {text, items: [...]}. Choosing an item sends one message on its channel.
#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "ipc/reply.hpp"
#include "shell/resources.hpp"
#include "shell/shell_ops.hpp"

namespace shell {

class ContextMenus {
 public:
  // `attach_to` answers the widget whose window the menus pop up over (the web view).
  explicit ContextMenus(std::function<GtkWidget*()> attach_to) : attach_to_(std::move(attach_to)) {}

  // {items} -> the menu's resource id.
  [[nodiscard]] ipc::Reply create(const OpCall& call);
  // {rid}: shows the menu at the pointer in the window, timed by the last press the
  // window's web view received (see last_press.hpp). Answers once the menu is up, or
  // with an error when it could not be shown.
  void popup(const OpCall& call, ipc::ReplyFn reply);
  // {rid}: drops the resource.
  [[nodiscard]] ipc::Reply close(const OpCall& call);

 private:
  std::function<GtkWidget*()> attach_to_;
  ResourceTable& resources_ = shell_resources();
};

}  // namespace shell

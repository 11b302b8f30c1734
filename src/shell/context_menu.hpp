#pragma once
// Native pop-up menus that the page builds from a list of items and shows at the pointer.
// Items: {text, enabled?, accelerator?, icon? (PNG bytes), action: channel} | {item:
// "Separator"} | {text, items: [...]}. Choosing an item sends one message on its channel.
#include <nlohmann/json.hpp>

#include "ipc/reply.hpp"
#include "shell/resources.hpp"
#include "shell/shell_ops.hpp"

namespace shell {

class ShellApp;

class ContextMenus {
 public:
  explicit ContextMenus(ShellApp& app) : app_(app) {}

  // {items} -> the menu's resource id.
  [[nodiscard]] ipc::Reply create(const OpCall& call);
  // {rid}: shows the menu at the pointer in the window.
  [[nodiscard]] ipc::Reply popup(const OpCall& call);
  // {rid}: drops the resource.
  [[nodiscard]] ipc::Reply close(const OpCall& call);

 private:
  ShellApp& app_;
  ResourceTable resources_;
};

}  // namespace shell

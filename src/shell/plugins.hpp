#pragma once
// The shell's plug-ins as the page calls them, each adding its operations:
//   opener   shell:open_url {url}, shell:open_path {path}, shell:reveal {paths}
//   updater  shell:update_check {}, shell:update_install {rid, onEvent} (update_plugin.cpp)
//   process  shell:exit {code?}, shell:restart
//   OS facts shell:os_facts (also placed into the page before it loads)
//   chooser  shell:pick_folder {title, folder?} (folder_chooser.cpp)
//   page     shell:trace {line} (only with OVK_TRACE_PAGE set), shell:version, shell:menu_new {items}, shell:menu_popup
//   {rid}, shell:close_resource {rid}, shell:help_links
#include "shell/shell_app.hpp"

namespace shell {

void add_opener(ShellApp& app, ShellOps& ops);
void add_updater(ShellApp& app, ShellOps& ops);
void add_process(ShellApp& app, ShellOps& ops);
void add_os_facts(ShellApp& app, ShellOps& ops);
void add_page_ops(ShellApp& app, ShellOps& ops);
void add_folder_chooser(ShellApp& app, ShellOps& ops);

}  // namespace shell

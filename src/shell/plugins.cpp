/*
 * Registers the shell operations the page calls: opening URLs and files with the system's default
 * handler, revealing a file in the file manager, exiting or re-executing the process, reading OS
 * facts, and page helpers such as context menus, version and help links. The asynchronous
 * operations hand a heap-allocated call record, holding the reply and what to name on failure, to
 * GIO or D-Bus. The completion callback takes the record back, replies and frees it. Paths pass
 * existing_file_uri before anything is launched, and a failed file-manager reveal falls back to
 * opening the item's folder.
 */
#include "shell/plugins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "ipc/decode.hpp"
#include "shell/context_menu.hpp"
#include "shell/gobject.hpp"
#include "shell/installed_exe.hpp"
#include "shell/os_facts.hpp"
#include "shell/resources.hpp"
#include "shell/url_policy.hpp"

namespace shell {
namespace {

ipc::Reply null_reply() { return ipc::Reply::json("null"); }

struct LaunchCall {
  std::string what;  // names the object in a failure
  ipc::ReplyFn reply;
};

// Completion of launch_default. It retakes ownership of the call record, so the record is freed
// after its single reply. When there is no error message the text falls back, e.g. what "/tmp/x"
// gives "/tmp/x: cannot be opened".
void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchCall> call(static_cast<LaunchCall*>(data));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
    call->reply(null_reply());
    return;
  }
  GErrorPtr error(raw);
  call->reply(ipc::Reply::error(call->what + ": " + (error ? error->message : "cannot be opened")));
}

// The call record is released into GIO's user data and reclaimed only by launched when the launch
// completes.
void launch_default(const std::string& uri, std::string what, ipc::ReplyFn reply) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr, launched,
      std::make_unique<LaunchCall>(LaunchCall{std::move(what), std::move(reply)}).release());
}

Result<std::string> existing_file_uri(const std::string& path) {
  if (path.empty() || path.front() != '/') return base::fail(path + ": not an absolute path");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::fail(base::os_error_at(path, errno));
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GText uri(g_file_get_uri(file.get()));
  return std::string(uri.get());
}

void open_url(const OpCall& c, ipc::ReplyFn reply) {
  auto url = string_arg(c.args, "shell:open_url", "url");
  if (!url) return reply(ipc::Reply::error(url.error()));
  // A URL refused by opener_may_open is never launched, and the error names the URL.
  if (!opener_may_open(*url)) return reply(ipc::Reply::error("Not allowed to open url " + *url));
  launch_default(*url, *url, std::move(reply));
}

void open_path(const OpCall& c, ipc::ReplyFn reply) {
  // A path the page built from a listing: decoded like every command's path argument.
  auto path = ipc::decode_path_arg<std::string>(c.args, "shell:open_path", "path");
  if (!path) return reply(ipc::Reply::error(path.error()));
  auto uri = existing_file_uri(*path);
  if (!uri) return reply(ipc::Reply::error(uri.error()));
  // Launched by its file URI, but a failure names the decoded path the page sent.
  launch_default(*uri, *path, std::move(reply));
}

struct RevealCall {
  std::string path;
  ipc::ReplyFn reply;
};

// The file manager shows the item selected; without one, the item's folder opens.
void revealed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* raw = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  if (answer) {
    g_variant_unref(answer);
    call->reply(null_reply());
    return;
  }
  GErrorPtr error(raw);
  // On failure the item's folder opens instead, e.g. "/home/u/a.jpg" opens "/home/u", and a path
  // with no parent falls back to "/". Errors still name the item, not the folder.
  const std::string folder = base::parent_of(call->path).value_or("/");
  auto uri = existing_file_uri(folder);
  if (!uri) return call->reply(ipc::Reply::error(uri.error()));
  launch_default(*uri, call->path, std::move(call->reply));
}

void reveal(const OpCall& c, ipc::ReplyFn reply) {
  auto paths = ipc::decode_path_arg<std::vector<std::string>>(c.args, "shell:reveal", "paths");
  if (!paths) return reply(ipc::Reply::error(paths.error()));
  // An empty list is an error rather than a no-op; of several paths only the first is revealed.
  if (paths->empty()) return reply(ipc::Reply::error("shell:reveal: no path to reveal"));
  const std::string path = paths->front();
  auto uri = existing_file_uri(path);
  if (!uri) return reply(ipc::Reply::error(uri.error()));
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  auto call = std::make_unique<RevealCall>(RevealCall{path, std::move(reply)});
  if (!bus) {
    revealed(nullptr, nullptr, call.release());
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri->c_str());
  // ShowItems gets a one-element URI array and an empty startup id. After 5000 ms without an
  // answer the call fails, and revealed opens the folder instead.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, revealed, call.release());
}

// Reads this process's NUL-separated command line in 4096-byte chunks and splits it: "a\0b\0"
// gives {"a","b"}, and the trailing NUL adds no empty entry. A last argument without a NUL is kept
// whole, and an unopenable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  base::UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  std::string all;
  char buf[4096];
  ssize_t n = 0;
  while (fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace

void add_opener(ShellApp&, ShellOps& ops) {
  ops.add("shell:open_url", open_url);
  ops.add("shell:open_path", open_path);
  ops.add("shell:reveal", reveal);
}

void add_process(ShellApp& app, ShellOps& ops) {
  (void)installed_executable();
  // Only an integer "code" is used; anything else exits with 0. No reply is sent, since exit_now
  // saves the window state and ends the process.
  ops.add("shell:exit", [&app](const OpCall& c, ipc::ReplyFn) {
    int code = 0;
    if (const auto it = c.args.find("code"); it != c.args.end() && it->is_number_integer()) code = it->get<int>();
    app.exit_now(code);
  });
  // Starts the program again in place of this process, as the installed executable.
  ops.add("shell:restart", [&app](const OpCall&, ipc::ReplyFn reply) {
    app.save_window_state();
    auto args = own_arguments();
    // A command line that could not be read still gets a fixed argv[0].
    if (args.empty()) args.emplace_back("orvane-kestrune");
    // argv points into args, which stays alive until execv; the list ends with the null pointer
    // execv requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An empty installed path falls back to /proc/self/exe.
    const std::string& exe = installed_executable();
    ::execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), argv.data());
    // Reached only when execv fails, since a successful execv replaces the process.
    reply(ipc::Reply::error(base::os_error_at("restart", errno)));
  });
}

void add_os_facts(ShellApp&, ShellOps& ops) {
  ops.add("shell:os_facts",
          [](const OpCall&, ipc::ReplyFn reply) { reply(ipc::Reply::json(os_facts_json(read_os_facts()))); });
}

void add_page_ops(ShellApp& app, ShellOps& ops) {
  // With OVK_TRACE_PAGE set the page reports what it receives; the lines go to stderr.
  if (std::getenv("OVK_TRACE_PAGE")) {
    // Registered only when the variable is set, so without it the page has no trace operation. A
    // missing line argument gets an error reply and prints nothing.
    ops.add("shell:trace", [](const OpCall& c, ipc::ReplyFn reply) {
      auto line = string_arg(c.args, "shell:trace", "line");
      if (line) std::fprintf(stderr, "page: %s\n", line->c_str());
      reply(line ? ipc::Reply::json("null") : ipc::Reply::error(line.error()));
    });
  }
  ops.add("shell:version",
          [&app](const OpCall&, ipc::ReplyFn reply) { reply(ipc::Reply::json(base::to_json(app.config().version))); });
  // The web view is fetched through the lambda only when a menu needs it, not at registration. One
  // shared ContextMenus serves the three menu operations.
  auto menus = std::make_shared<ContextMenus>([&app] { return GTK_WIDGET(app.web_view()); });
  ops.add("shell:menu_new", [menus](const OpCall& c, ipc::ReplyFn reply) { reply(menus->create(c)); });
  ops.add("shell:menu_popup", [menus](const OpCall& c, ipc::ReplyFn reply) { menus->popup(c, std::move(reply)); });
  ops.add("shell:close_resource", [menus](const OpCall& c, ipc::ReplyFn reply) { reply(menus->close(c)); });
  ops.add("shell:help_links", [&app](const OpCall&, ipc::ReplyFn reply) {
    reply(ipc::Reply::json(config::help_links_json(app.config())));
  });
}

}  // namespace shell

// shell:pick_folder {title, folder?}: the desktop's folder chooser over the window,
// answering the chosen folder's path, or null when the user cancels.
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "base/json_writer.hpp"
#include "shell/gobject.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

struct PickCall {
  GtkFileChooserNative* dialog = nullptr;  // owned until the answer
  ipc::ReplyFn reply;
};

// Takes back the PickCall released when the handler was connected, so it is freed when this
// handler returns.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickCall> call(static_cast<PickCall*>(data));
  std::string answer = "null";
  // Any response other than accepting, such as cancelling or closing the chooser, answers null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // The path goes out as a JSON string; when the chooser gives no local filename the answer
    // stays null.
    if (path) answer = base::to_json(std::string(path.get()));
  }
  // Drops the reference that gtk_file_chooser_native_new returned and that PickCall held while the
  // chooser was open.
  g_object_unref(call->dialog);
  call->reply(ipc::Reply::json(answer));
}

}  // namespace

void add_folder_chooser(ShellApp& app, ShellOps& ops) {
  ops.add("shell:pick_folder", [&app](const OpCall& c, ipc::ReplyFn reply) {
    auto title = string_arg(c.args, "shell:pick_folder", "title");
    // A title that string_arg rejects is answered with its error, and no chooser is opened.
    if (!title) return reply(ipc::Reply::error(title.error()));
    std::string folder;
    // A folder that is missing or not a string is ignored, and the chooser then opens at its own
    // default folder.
    if (const auto it = c.args.find("folder"); it != c.args.end() && it->is_string()) folder = it->get<std::string>();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title->c_str(), app.gtk_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    auto call = std::make_unique<PickCall>(PickCall{dialog, std::move(reply)});
    // The PickCall is handed to the signal as raw data, and on_response takes it back.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), call.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace shell

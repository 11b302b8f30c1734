// The floor the window is measured against: the same web engine with the same settings as
// the program's window, and a page that does the least its actions could cost, so what
// the program adds shows. A 1280 x 800 window titled "Floor" whose page answers keys:
//   b      turns a small block another colour (the smallest change, like a cursor move)
//   r      replaces the text of 60 rows
//   1 2 3  asks the program through a script message for a reply of 0.36 MB (JSON
//          columns, like a 20,000-file listing), 1.8 MB (like 100,000 files) or 1 MiB of
//          bytes (base64, like a viewer's slice), decodes it and shows 60 rows of it
// Each shown change is traced on standard output as "floor: painted <key> <epoch ms>"
// right after its frame. For bench/pixels.sh.
//   ovk-floor-window [accelerated|software]   (default: accelerated, the engine's default)
#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #1e1f22; color: #d8d8d8; font: 13px system-ui, sans-serif; }
#block { width: 24px; height: 16px; margin: 8px; background: #3a6df0; }
#block.on { background: #f0a03a; }
.row { display: flex; height: 20px; line-height: 20px; padding: 0 8px; white-space: nowrap; overflow: hidden; }
.row span { overflow: hidden; text-overflow: ellipsis; }
.row .n { flex: 1; } .row .e { width: 60px; } .row .s { width: 90px; text-align: right; } .row .d { width: 140px; text-align: right; }
</style></head><body>
<div id="block"></div>
<div id="rows"></div>
<script>
const rows = document.getElementById('rows');
const block = document.getElementById('block');
const wallMs = () => performance.timeOrigin + performance.now();
const marked = (key) => requestAnimationFrame(() => setTimeout(() => console.log(`floor: painted ${key} ${wallMs().toFixed(1)}`), 0));
const slots = [];
for (let i = 0; i < 60; i++) {
  const r = document.createElement('div');
  r.className = 'row';
  const cells = ['n', 'e', 's', 'd'].map((c) => { const s = document.createElement('span'); s.className = c; r.append(s); return s; });
  rows.append(r);
  slots.push(cells);
}
function show(get) {
  for (let i = 0; i < 60; i++) {
    const v = get(i);
    for (let c = 0; c < 4; c++) slots[i][c].textContent = v[c];
  }
}
let round = 0;
show((i) => [`start${i}.txt`, 'txt', '0 B', '2026-01-01 00:00']);
function ask(kind, bytes) {
  return window.webkit.messageHandlers.floor.postMessage(`${kind} ${bytes}`);
}
addEventListener('keydown', async (e) => {
  const key = e.key;
  if (key === 'b') {
    block.classList.toggle('on');
  } else if (key === 'r') {
    round++;
    show((i) => [`round${round}-file${String(i).padStart(6, '0')}.txt`, 'txt', `${round * 100 + i} B`, '2026-01-02 12:00']);
  } else if (key === '1' || key === '2') {
    const text = await ask('list', key === '1' ? 360000 : 1800000);
    const cols = JSON.parse(text.slice(1));
    round++;
    show((i) => [cols.name[i], cols.ext[i], `${cols.size[i] + round} B`, new Date(cols.mtime[i] * 1000).toISOString().slice(0, 16)]);
  } else if (key === '3') {
    const text = await ask('slice', 1048576);
    const raw = atob(text.slice(1));
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    const lines = new TextDecoder().decode(bytes).split('\n');
    round++;
    show((i) => [`${round} ${lines[i]}`, '', '', '']);
  } else {
    return;
  }
  marked(key);
});
requestAnimationFrame(() => setTimeout(() => console.log(`floor: painted start ${wallMs().toFixed(1)}`), 0));
</script></body></html>)html";

// Columns of `count`-ish entries, grown until the text reaches `bytes`.
std::string listing(std::size_t bytes) {
  std::string name;
  std::string ext;
  std::string size;
  std::string mtime;
  std::size_t total = 0;
  for (std::size_t i = 0; total < bytes; ++i) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "\"file%06zu.%s\"", i, i % 7 ? "txt" : "jpg");
    if (i) {
      name += ',';
      ext += ',';
      size += ',';
      mtime += ',';
    }
    name += entry;
    ext += i % 7 ? "\"txt\"" : "\"jpg\"";
    size += std::to_string(i * 37 % 100000);
    mtime += std::to_string(1760000000 + i);
    total = name.size() + ext.size() + size.size() + mtime.size() + 40;
  }
  return "j{\"name\":[" + name + "],\"ext\":[" + ext + "],\"size\":[" + size + "],\"mtime\":[" + mtime + "]}";
}

std::string slice(std::size_t bytes) {
  std::string data(bytes, 'a');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out = std::string("b") + encoded;
  g_free(encoded);
  return out;
}

struct Replies {
  std::string small = listing(360000);
  std::string large = listing(1800000);
  std::string bytes = slice(1048576);
};

// The reply's text handed to the engine where it lies, as the program's bridge does.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto* replies = static_cast<const Replies*>(data);
  gchar* text = jsc_value_to_string(value);
  const std::string ask = text ? text : "";
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  if (ask == "list 360000") {
    answer(reply, context, replies->small);
  } else if (ask == "list 1800000") {
    answer(reply, context, replies->large);
  } else {
    answer(reply, context, replies->bytes);
  }
  return TRUE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const bool software = argc > 1 && std::strcmp(argv[1], "software") == 0;
  gtk_init(&argc, &argv);
  static const Replies replies;

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   const_cast<Replies*>(&replies));
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // The program's own settings of its web view.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "floor://main/");
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  return 0;
}

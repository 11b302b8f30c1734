// page-server: the program's embedded page and the real command router over loopback
// HTTP, for browser tests. Prints the page's URL (with the page token in its fragment) on
// the first line of standard output and serves until killed.
//
//   POST /ipc/<command>   body: the argument object; header x-ovk-page-token
//                         200 JSON or raw bytes, 500 with the error message as text
//   GET  /events?token=   server-sent events: {"event","payload"} or channel messages
//   POST /test/emit       header x-ovk-page-token, body {"event": name, "payload": JSON value}:
//                         emits an event to the page as the core would
//   GET  /test/menu       header x-ovk-page-token: the context menu created last, as
//                         {"rid", "shown", "items"} (each item {text, enabled, accelerator,
//                         items?} or {"separator": true}), or null
//   POST /test/menu_pick  header x-ovk-page-token, body {"path": [text, ...]}: chooses
//                         the item of the last menu that the texts name through its
//                         submenus, as a click would (409 when it is disabled)
//   GET  /asset/<path>?token=
//                         a local file named by one percent-encoded component, with ranges,
//                         streamed from the file in pieces
//   GET  anything else    the embedded page, looked up as the window's app:// does
//
// Every request whose Host is not 127.0.0.1:<port> is refused with 403, so a page of
// another origin cannot reach the server through a name that resolves to loopback.
// Requests are judged on their headers, before any body is read: a wrong Host, or a
// missing page token where one is asked for, is refused with 403, a body of unknown length
// with 411, one over 64 MiB with 413; the refusal closes the connection unread, so no
// caller can make the server hold more than that.
//
// Shell operations that would act on the desktop (opening, revealing, exit) are not
// performed: each is printed as "shell-call <name> <args>" and answered with null. Menus
// are kept as the shell keeps them (ids, closing ends the items' channels) but never
// shown; a test chooses their items through /test/menu_pick.
//   POST /test/pick_folder header x-ovk-page-token, body {"path": string or null}: what
//                         the next shell:pick_folder answers, as the user's choice in the
//                         folder chooser (null: the chooser was cancelled)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/rescue_store.hpp"
#include "app/shared_state.hpp"
#include "base/percent.hpp"
#include "config/app_config.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "shell/content_type.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/ipc_message.hpp"
#include "shell/local_asset.hpp"
#include "shell/os_facts.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_policy.hpp"

namespace {

constexpr const char* kTokenHeader = "x-ovk-page-token";
// The largest request body read: far above any command's arguments.
constexpr goffset kMaxBody = goffset{64} << 20;

// A menu the page created: its item specs with every action's channel id.
struct Menu {
  nlohmann::json items;
  bool shown = false;
};

struct Server {
  std::string token;
  std::string host;  // "127.0.0.1:<port>"
  std::string version;
  std::string help_links;        // shell:help_links, as the window answers it
  nlohmann::json picked_folder;  // the next shell:pick_folder answer; null: cancelled
  std::set<SoupServerMessage*> streams;
  std::map<std::uint64_t, Menu> menus;
  std::uint64_t next_menu = 1;
  std::uint64_t last_menu = 0;
  std::map<std::uint64_t, std::uint64_t> channel_index;  // the next message index of each channel
  std::unique_ptr<ipc::HeadlessApp> app;
  std::unique_ptr<ipc::Router> router;
};

void respond(SoupServerMessage* msg, int status, const std::string& type, const std::string& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void push(Server& s, const std::string& json) {
  const std::string chunk = "data: " + json + "\n\n";
  for (SoupServerMessage* m : s.streams) {
    soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_COPY, chunk.data(), chunk.size());
    soup_server_message_unpause(m);
  }
}

void answer(SoupServerMessage* msg, const ipc::Reply& r) {
  switch (r.kind) {
    case ipc::Reply::Kind::json:
      respond(msg, 200, "application/json", r.body);
      break;
    case ipc::Reply::Kind::bytes:
      respond(msg, 200, "application/octet-stream", r.body);
      break;
    case ipc::Reply::Kind::error:
      respond(msg, 500, "text/plain; charset=utf-8", r.body);
      break;
  }
}

void channel_message(Server& s, std::uint64_t channel, bool end) {
  nlohmann::json m = {{"channel", channel}, {"index", s.channel_index[channel]++}};
  if (end) {
    m["end"] = true;
    s.channel_index.erase(channel);
  } else {
    m["payload"] = nullptr;
  }
  push(s, m.dump());
}

std::optional<std::uint64_t> channel_of(const nlohmann::json& action) {
  if (!action.is_object() || !action.contains("__channel") || !action["__channel"].is_number_unsigned()) {
    return std::nullopt;
  }
  return action["__channel"].get<std::uint64_t>();
}

void each_channel(const nlohmann::json& items, const std::function<void(std::uint64_t)>& f) {
  if (!items.is_array()) return;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    if (const auto id = item.contains("action") ? channel_of(item["action"]) : std::nullopt) f(*id);
    if (item.contains("items")) each_channel(item["items"], f);
  }
}

// The items as a test reads them: texts, enabled flags, accelerators and submenus.
nlohmann::json menu_view(const nlohmann::json& items) {
  nlohmann::json out = nlohmann::json::array();
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    if (item.value("item", "") == "Separator") {
      out.push_back({{"separator", true}});
      continue;
    }
    nlohmann::json v = {{"text", item.value("text", "")},
                        {"enabled", item.value("enabled", true)},
                        {"accelerator", item.value("accelerator", "")}};
    if (item.contains("items")) v["items"] = menu_view(item["items"]);
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::uint64_t> rid_of(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) return std::nullopt;
  return args["rid"].get<std::uint64_t>();
}

// The menu operations, as the shell answers them.
bool menu_op(Server& s, const std::string& name, const nlohmann::json& args, ipc::Reply& out) {
  if (name == "shell:menu_new") {
    const nlohmann::json items = args.is_object() ? args.value("items", nlohmann::json()) : nlohmann::json();
    if (!items.is_array()) {
      out = ipc::Reply::error("menu: menu items are not a list");
      return true;
    }
    const std::uint64_t rid = s.next_menu++;
    s.menus[rid] = Menu{items, false};
    s.last_menu = rid;
    out = ipc::Reply::json(std::to_string(rid));
  } else if (name == "shell:menu_popup") {
    const auto rid = rid_of(args);
    const auto it = rid ? s.menus.find(*rid) : s.menus.end();
    if (it == s.menus.end()) {
      out = ipc::Reply::error("menu: no resource with that id");
      return true;
    }
    it->second.shown = true;
    out = ipc::Reply::json("null");
  } else if (name == "shell:close_resource") {
    const auto rid = rid_of(args);
    const auto it = rid ? s.menus.find(*rid) : s.menus.end();
    if (it == s.menus.end()) {
      out = ipc::Reply::error("resource: no resource with that id");
      return true;
    }
    each_channel(it->second.items, [&](std::uint64_t id) { channel_message(s, id, true); });
    s.menus.erase(it);
    out = ipc::Reply::json("null");
  } else {
    return false;
  }
  return true;
}

bool shell_op(Server& s, const std::string& name, const std::string& args, ipc::Reply& out) {
  if (menu_op(s, name, nlohmann::json::parse(args, nullptr, false), out)) {
    std::printf("shell-call %s %s\n", name.c_str(), args.c_str());
    std::fflush(stdout);
    return true;
  }
  if (name == "shell:version") {
    out = ipc::Reply::json(nlohmann::json(s.version).dump());
  } else if (name == "shell:help_links") {
    out = ipc::Reply::json(s.help_links);
  } else if (name == "shell:pick_folder") {
    std::printf("shell-call %s %s\n", name.c_str(), args.c_str());
    std::fflush(stdout);
    out = ipc::Reply::json(s.picked_folder.dump());
    s.picked_folder = nullptr;
  } else if (name == "shell:os_facts") {
    out = ipc::Reply::json(shell::os_facts_json(shell::read_os_facts()));
  } else if (name.starts_with("shell:")) {
    std::printf("shell-call %s %s\n", name.c_str(), args.c_str());
    std::fflush(stdout);
    out = ipc::Reply::json("null");
  } else {
    return false;
  }
  return true;
}

bool query_token_ok(const Server& s, GHashTable* query) {
  const char* t = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  return t && shell::secret_matches(t, s.token);
}

bool token_ok(Server& s, SoupServerMessage* msg) {
  const char* t = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), kTokenHeader);
  return t && shell::secret_matches(t, s.token);
}

std::string request_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize n = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  std::string text(data ? data : "", n);
  g_bytes_unref(bytes);
  return text;
}

void handle_ipc(Server& s, SoupServerMessage* msg, const std::string& encoded_name) {
  if (!token_ok(s, msg)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  const std::string name = base::percent_decode_lenient(encoded_name);
  std::string args = request_body(msg);
  if (args.empty()) args = "{}";
  ipc::Reply direct;
  if (shell_op(s, name, args, direct)) return answer(msg, direct);
  soup_server_message_pause(msg);
  g_object_ref(msg);
  s.router->call(name, std::move(args), [msg](ipc::Reply r) {
    answer(msg, r);
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  });
}

void handle_events(Server& s, SoupServerMessage* msg, GHashTable* query) {
  if (!query_token_ok(s, query)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(h, "text/event-stream", nullptr);
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  soup_server_message_set_status(msg, 200, nullptr);
  const std::string hello = ": open\n\n";
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, hello.data(), hello.size());
  s.streams.insert(msg);
  g_signal_connect(
      msg, "finished",
      G_CALLBACK(+[](SoupServerMessage* m, gpointer data) { static_cast<Server*>(data)->streams.erase(m); }), &s);
}

void handle_emit(Server& s, SoupServerMessage* msg) {
  if (!token_ok(s, msg)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  const auto body = nlohmann::json::parse(request_body(msg), nullptr, false);
  if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
    return respond(msg, 400, "text/plain", "expected {\"event\": name, \"payload\": value}");
  }
  s.app->emit(body["event"].get<std::string>(), body.value("payload", nlohmann::json()).dump());
  respond(msg, 200, "application/json", "null");
}

void handle_menu_view(Server& s, SoupServerMessage* msg) {
  if (!token_ok(s, msg)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  const auto it = s.menus.find(s.last_menu);
  if (it == s.menus.end()) return respond(msg, 200, "application/json", "null");
  const nlohmann::json view = {{"rid", it->first}, {"shown", it->second.shown}, {"items", menu_view(it->second.items)}};
  respond(msg, 200, "application/json", view.dump());
}

void handle_pick_folder(Server& s, SoupServerMessage* msg) {
  if (!token_ok(s, msg)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  const auto body = nlohmann::json::parse(request_body(msg), nullptr, false);
  if (!body.is_object() || !body.contains("path") || !(body["path"].is_string() || body["path"].is_null())) {
    return respond(msg, 400, "text/plain", "expected {\"path\": string or null}");
  }
  s.picked_folder = body["path"];
  respond(msg, 200, "application/json", "null");
}

void handle_menu_pick(Server& s, SoupServerMessage* msg) {
  if (!token_ok(s, msg)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  const auto body = nlohmann::json::parse(request_body(msg), nullptr, false);
  const auto it = s.menus.find(s.last_menu);
  if (!body.is_object() || !body.contains("path") || !body["path"].is_array() || body["path"].empty()) {
    return respond(msg, 400, "text/plain", "expected {\"path\": [text, ...]}");
  }
  if (it == s.menus.end()) return respond(msg, 404, "text/plain", "no menu");
  const nlohmann::json* items = &it->second.items;
  const nlohmann::json* chosen = nullptr;
  for (const auto& text : body["path"]) {
    chosen = nullptr;
    if (!items || !items->is_array()) break;
    for (const auto& item : *items) {
      if (item.is_object() && item.contains("text") && item["text"] == text) {
        chosen = &item;
        break;
      }
    }
    if (!chosen) break;
    items = chosen->contains("items") ? &(*chosen)["items"] : nullptr;
  }
  const auto channel = chosen && chosen->contains("action") ? channel_of((*chosen)["action"]) : std::nullopt;
  if (!channel) return respond(msg, 404, "text/plain", "no such item: " + body["path"].dump());
  if (!chosen->value("enabled", true)) return respond(msg, 409, "text/plain", "the item is disabled");
  channel_message(s, *channel, false);
  respond(msg, 200, "application/json", "null");
}

// One asset body on its way out: read from the file a piece at a time, the next piece
// appended only once the previous one was written, so memory stays at one piece
// whatever the file's size.
struct AssetStream {
  static constexpr std::size_t kPiece = 256 * 1024;
  shell::LocalAsset asset;
  std::uint64_t sent = 0;
  bool done = false;

  // Appends the next piece, or completes the body; false when the file cannot be read.
  bool feed(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (sent == asset.length) {
      soup_message_body_complete(body);
      done = true;
      return true;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, asset.length - sent));
    auto* piece = static_cast<guchar*>(g_malloc(want));
    ssize_t n = -1;
    do {
      n = ::pread(asset.fd.get(), piece, want, static_cast<off_t>(asset.offset + sent));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The file shrank or failed under us: the promised length can no longer be kept.
      g_free(piece);
      return false;
    }
    soup_message_body_append_take(body, piece, static_cast<gsize>(n));
    sent += static_cast<std::uint64_t>(n);
    return true;
  }
};

void handle_asset(Server& s, SoupServerMessage* msg, const std::string& encoded, GHashTable* query) {
  if (!query_token_ok(s, query)) return respond(msg, 403, "text/plain", std::string(shell::kRefusedCall));
  const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  auto a = shell::open_local_asset(soup_server_message_get_method(msg), encoded,
                                   range ? std::optional<std::string_view>(range) : std::nullopt);
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  std::string type = "application/octet-stream";
  for (const auto& [k, v] : a.headers) {
    if (k == "Content-Type")
      type = v;
    else if (k != "Content-Length")
      soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  if (!a.fd) return respond(msg, a.status, type, a.error);
  soup_server_message_set_status(msg, static_cast<guint>(a.status), nullptr);
  soup_message_headers_set_content_type(h, type.c_str(), nullptr);
  soup_message_headers_set_content_length(h, static_cast<goffset>(a.length));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  auto* stream = new AssetStream{std::move(a)};
  g_object_set_data_full(
      G_OBJECT(msg), "ovk-asset-stream", stream, +[](gpointer p) { delete static_cast<AssetStream*>(p); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     auto* st = static_cast<AssetStream*>(data);
                     if (st->done) return;
                     if (!st->feed(m)) {
                       // Drop the connection once this write is over: a short body must
                       // not pass for the whole file.
                       g_object_ref(m);
                       g_idle_add(
                           +[](gpointer p) -> gboolean {
                             auto* dead = static_cast<SoupServerMessage*>(p);
                             if (GIOStream* io = soup_server_message_steal_connection(dead)) {
                               g_io_stream_close(io, nullptr, nullptr);
                               g_object_unref(io);
                             }
                             g_object_unref(dead);
                             return G_SOURCE_REMOVE;
                           },
                           m);
                       return;
                     }
                     soup_server_message_unpause(m);
                   }),
                   stream);
  if (!stream->feed(msg)) return respond(msg, 500, "text/plain", "read failed");
}

void handle_page(SoupServerMessage* msg, const std::string& path) {
  const shell::PageAsset* asset = shell::find_page_asset(shell::page_assets(), path);
  auto bytes = asset ? shell::decompress(*asset) : Result<std::string>(base::fail("not found"));
  if (!bytes) return respond(msg, 404, "text/plain", bytes.error());
  soup_message_headers_append(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                              shell::page_policy("").c_str());
  respond(msg, 200, shell::content_type_for(asset->path, std::string_view(*bytes).substr(0, 512)), *bytes);
}

// The routes that take a body and the page token in a header.
bool takes_token_header(const std::string& method, const std::string& path) {
  return method == "POST" && (path.starts_with("/ipc/") || path == "/test/emit" || path == "/test/menu_pick");
}

// A refusal decided on the headers, written once the connection is taken from the server.
struct Refusal {
  SoupServerMessage* msg;  // one reference, until the connection is taken
  std::string answer;      // the whole HTTP response
};

gboolean close_later(gpointer io) {
  g_io_stream_close(static_cast<GIOStream*>(io), nullptr, nullptr);
  g_object_unref(io);
  return G_SOURCE_REMOVE;
}

gboolean send_refusal(gpointer data) {
  std::unique_ptr<Refusal> r(static_cast<Refusal*>(data));
  GIOStream* io = soup_server_message_steal_connection(r->msg);
  g_object_unref(r->msg);
  if (!io) return G_SOURCE_REMOVE;
  (void)g_output_stream_write_all(g_io_stream_get_output_stream(io), r->answer.data(), r->answer.size(), nullptr,
                                  nullptr, nullptr);
  // The answer and the end of the stream go out now; the socket itself closes a little
  // later, since closing it with the unread body pending would reset the answer away
  // before the client read it. Meanwhile whatever the client still sends stays in the
  // kernel's bounded buffer.
  if (G_IS_SOCKET_CONNECTION(io)) {
    (void)g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(io)), FALSE, TRUE, nullptr);
  }
  g_timeout_add_seconds(2, close_later, io);
  return G_SOURCE_REMOVE;
}

// Answers the request from its headers alone: the server reads nothing more of the
// connection (it would otherwise take in the whole body before any handler could refuse
// it), and the answer is written on the connection once it is taken over.
void refuse_at_headers(SoupServerMessage* msg, guint status, std::string_view text) {
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  soup_server_message_pause(msg);
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\nConnection: close\r\n\r\n" + std::string(text);
  g_idle_add(send_refusal, new Refusal{static_cast<SoupServerMessage*>(g_object_ref(msg)), std::move(answer)});
}

// Runs once the headers are in, before any of the body is read.
void screen(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& s = *static_cast<Server*>(data);
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(h, "Host");
  if (!host || host != s.host) return refuse_at_headers(msg, 403, "refused: unexpected Host");
  const std::string method = soup_server_message_get_method(msg);
  const std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (takes_token_header(method, path) && !token_ok(s, msg)) return refuse_at_headers(msg, 403, shell::kRefusedCall);
  switch (soup_message_headers_get_encoding(h)) {
    case SOUP_ENCODING_NONE:
      return;
    case SOUP_ENCODING_CONTENT_LENGTH:
      if (soup_message_headers_get_content_length(h) > kMaxBody) {
        return refuse_at_headers(msg, 413, "refused: request body over 64 MiB");
      }
      return;
    default:
      return refuse_at_headers(msg, 411, "refused: request body without a Content-Length");
  }
}

void route(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
  auto& s = *static_cast<Server*>(data);
  const std::string method = soup_server_message_get_method(msg);
  const std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (method == "POST" && path.starts_with("/ipc/")) return handle_ipc(s, msg, path.substr(5));
  if (method == "POST" && path == "/test/emit") return handle_emit(s, msg);
  if (method == "GET" && path == "/test/menu") return handle_menu_view(s, msg);
  if (method == "POST" && path == "/test/menu_pick") return handle_menu_pick(s, msg);
  if (method == "POST" && path == "/test/pick_folder") return handle_pick_folder(s, msg);
  if (path == "/events") return handle_events(s, msg, query);
  if (path.starts_with("/asset/")) return handle_asset(s, msg, path.substr(7), query);
  if (method != "GET") return respond(msg, 405, "text/plain", "only GET is served");
  handle_page(msg, path);
}

}  // namespace

int main() {
  auto config = config::build_app_config();
  auto token = shell::make_secret();
  if (!config || !token) {
    std::fprintf(stderr, "page-server: %s\n", (!config ? config.error() : token.error()).text.c_str());
    return 1;
  }
  static Server s;
  s.token = *token;
  s.version = config->version;
  s.help_links = config::help_links_json(*config);
  s.app = std::make_unique<ipc::HeadlessApp>([](const std::string& event, const std::string& payload) {
    push(s, "{\"event\":" + nlohmann::json(event).dump() + ",\"payload\":" + payload + "}");
  });
  app::register_shared_state(s.app->state(), shell::gtk_desktop());
  // The rescue store's file, as the window reads it (no re-verification, filing or bridge).
  (void)app::open_rescue_store(*s.app, app::RescueOpen::at_start);
  s.router = std::make_unique<ipc::Router>(app::command_table(), *s.app);

  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_early_handler(server, nullptr, screen, &s, nullptr);
  soup_server_add_handler(server, nullptr, route, &s, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "page-server: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  s.host = "127.0.0.1:" + std::to_string(port);
  std::printf("http://127.0.0.1:%d/#token=%s\n", port, s.token.c_str());
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

#include "shell/web_bridge.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/json_writer.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc_message.hpp"

namespace shell {
namespace {

constexpr const char* kHandlerName = "ovk";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyRef = std::shared_ptr<WebKitScriptMessageReply>;

// Replies travel as one string: "j<JSON>", "e<message>", or "b<base64>" for raw bytes
// (the reply's path through WebKit does not keep an ArrayBuffer); the page's transport
// turns them into a resolved value, a rejection with the message, or a byte array.
// The reply's own text becomes that string: its kind's letter goes in front of it in
// place, and the script value reads its bytes where they are, so a large folder's
// megabytes are not copied again on the way to WebKit.
void answer(const ReplyRef& reply, const GObjectPtr<JSCContext>& context, ipc::Reply r) {
  auto* text = new std::string();
  if (r.kind == ipc::Reply::Kind::bytes) {
    GText encoded(g_base64_encode(reinterpret_cast<const guchar*>(r.body.data()), r.body.size()));
    *text = "b" + std::string(encoded.get());
  } else {
    *text = std::move(r.body);
    text->insert(text->begin(), r.kind == ipc::Reply::Kind::json ? 'j' : 'e');
  }
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  JSCValue* value = jsc_value_new_string_from_bytes(context.get(), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply.get(), value);
  g_object_unref(value);
}

double wall_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(now).count();
}

// With the page's trace on, a folder's reply is reported as it leaves for the page:
// its size and the wall-clock moment, which the page's own receipt line pairs with...
void trace_reply(std::string_view command, const ipc::Reply& r) {
  if (command != "list_dir") return;
  std::fprintf(stderr, "shell: reply %.*s %zu bytes sent %.1f\n", static_cast<int>(command.size()), command.data(),
               r.body.size() + 1, wall_ms());
}

// ...and the moment its call arrived from the page, so the core's own share shows.
void trace_call(std::string_view command) {
  if (command != "list_dir") return;
  std::fprintf(stderr, "shell: call %.*s received %.1f\n", static_cast<int>(command.size()), command.data(), wall_ms());
}

}  // namespace

std::string injected_script(std::string_view secret, std::string_view os_facts_json, std::string_view media_base,
                            bool trace) {
  return "(() => {\n"
         "  const secret = " +
         base::to_json(secret) +
         ";\n"
         "  const post = (c, a) => window.webkit.messageHandlers." +
         kHandlerName +
         ".postMessage(JSON.stringify({ s: secret, c, a }));\n"
         "  Object.defineProperty(window, '__OVK_SHELL__', { value: Object.freeze({ post, os: Object.freeze(" +
         std::string(os_facts_json) + "), media: " + base::to_json(media_base) +
         ", trace: " + (trace ? "true" : "false") +
         " }), enumerable: false, configurable: false, writable: false });\n"
         "})();\n";
}

WebBridge::WebBridge(WebKitUserContentManager* content, std::string secret, std::string os_facts_json,
                     std::string_view media_base, ipc::Router& router, const ShellOps& ops)
    : content_(content), secret_(std::move(secret)), router_(router), ops_(ops) {
  const bool trace = std::getenv("OVK_TRACE_PAGE") != nullptr;
  const std::string source = injected_script(secret_, os_facts_json, media_base, trace);
  const char* allow[] = {"app://main/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
  handler_id_ = g_signal_connect(content_, "script-message-with-reply-received::ovk", G_CALLBACK(on_message), this);
}

WebBridge::~WebBridge() {
  if (handler_id_) g_signal_handler_disconnect(content_, handler_id_);
}

gboolean WebBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  std::string text;
  if (jsc_value_is_string(value)) {
    GText s(jsc_value_to_string(value));
    text = s.get();
  }
  static_cast<WebBridge*>(self)->handle(std::move(text), jsc_value_get_context(value), reply);
  return TRUE;
}

void WebBridge::handle(std::string text, JSCContext* context, WebKitScriptMessageReply* reply) {
  ReplyRef held(webkit_script_message_reply_ref(reply), ReplyUnref{});
  GObjectPtr<JSCContext> ctx(JSC_CONTEXT(g_object_ref(context)));
  ipc::ReplyFn done = [held, ctx = std::make_shared<GObjectPtr<JSCContext>>(std::move(ctx))](ipc::Reply r) {
    answer(held, *ctx, std::move(r));
  };
  auto call = read_ipc_message(text, secret_);
  if (!call) {
    done(ipc::Reply::error(call.error()));
    return;
  }
  if (std::getenv("OVK_TRACE_PAGE") != nullptr) {
    trace_call(call->command);
    done = [inner = std::move(done), command = call->command](ipc::Reply r) {
      trace_reply(command, r);
      inner(std::move(r));
    };
  }
  if (router_.dispatch(call->command, call->args_json, done)) return;
  if (const ShellOp* op = ops_.find(call->command)) {
    const auto args = nlohmann::json::parse(call->args_json, nullptr, false);
    (*op)(OpCall{args, *this}, std::move(done));
    return;
  }
  done(ipc::Reply::error(ipc::not_found_message(call->command)));
}

void WebBridge::run_script(std::string script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::uint64_t WebBridge::next_index(std::uint64_t channel) { return next_index_[channel]++; }

void WebBridge::deliver_event(std::string_view event, std::string_view payload_json) {
  run_script("window.__ovkReceive && window.__ovkReceive('event', " + base::to_json(event) + ", " +
             std::string(payload_json) + ");");
}

void WebBridge::send(std::uint64_t channel, std::string payload_json) {
  run_script("window.__ovkReceive && window.__ovkReceive('channel', " + std::to_string(channel) + ", " + payload_json +
             ", " + std::to_string(next_index(channel)) + ");");
}

void WebBridge::end(std::uint64_t channel) {
  run_script("window.__ovkReceive && window.__ovkReceive('channel-end', " + std::to_string(channel) + ", null, " +
             std::to_string(next_index(channel)) + ");");
  next_index_.erase(channel);
}

}  // namespace shell

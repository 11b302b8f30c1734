#pragma once
// The page's way into the core inside the web view: a script-message handler with reply.
// Calls carry the per-launch secret that is injected, with the OS facts, into the top
// frame of the program's page only; a call without it is refused before any command runs.
// Replies, events and channel messages travel back on the main thread.
#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "ipc/router.hpp"
#include "shell/shell_ops.hpp"

namespace shell {

class WebBridge final : public ChannelSink {
 public:
  // `media_base`: the media server's base URL ("" when there is none).
  WebBridge(WebKitUserContentManager* content, std::string secret, std::string os_facts_json,
            std::string_view media_base, ipc::Router& router, const ShellOps& ops);
  ~WebBridge() override;
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // The view whose page receives events and channel messages.
  void attach(WebKitWebView* view) { view_ = view; }

  // Main thread only. An event with no page listening is lost.
  void deliver_event(std::string_view event, std::string_view payload_json);
  void send(std::uint64_t channel, std::string payload_json) override;
  void end(std::uint64_t channel) override;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(std::string text, JSCContext* context, WebKitScriptMessageReply* reply);
  void run_script(std::string script);

  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;
  std::string secret_;
  ipc::Router& router_;
  const ShellOps& ops_;
  std::uint64_t next_index(std::uint64_t channel);
  std::map<std::uint64_t, std::uint64_t> next_index_;  // per channel: the index of its next message
  gulong handler_id_ = 0;
};

// The script placed into the program's page before it loads: the secret, the OS facts,
// the base URL of audio and video, and whether the page traces what it receives.
[[nodiscard]] std::string injected_script(std::string_view secret, std::string_view os_facts_json,
                                          std::string_view media_base, bool trace);

}  // namespace shell

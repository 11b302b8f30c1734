// ovk-invoke NAME [JSON] [--wait-event EVENT] [--timeout SECONDS]
//
// Runs one command through the real router with a headless main loop. The JSON reply
// goes to standard output (raw bytes as they are); an error message to standard error
// with exit status 1. Every event is printed to standard error as
// "event: <name> <payload>"; with --wait-event the tool stays until that event was
// emitted or the timeout passed (exit status 2); a command that answers with an error
// ends the tool at once, as no event can follow it.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "app/rescue_store.hpp"
#include "app/shared_state.hpp"
#include "ipc/headless_app.hpp"

namespace {

struct Options {
  std::string name;
  std::string args = "{}";
  std::optional<std::string> wait_event;
  unsigned timeout_s = 600;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--wait-event" && i + 1 < argc) {
      o.wait_event = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      o.timeout_s = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (positional == 0) {
      o.name = a;
      ++positional;
    } else if (positional == 1) {
      o.args = a;
      ++positional;
    } else {
      return std::nullopt;
    }
  }
  if (positional == 0) return std::nullopt;
  return o;
}

struct Session {
  GMainLoop* loop = nullptr;
  std::optional<ipc::Reply> reply;
  bool event_seen = false;
  bool wants_event = false;
  bool timed_out = false;

  [[nodiscard]] bool done() const {
    return reply && (reply->kind == ipc::Reply::Kind::error || !wants_event || event_seen);
  }
  void maybe_quit() {
    if (done()) g_main_loop_quit(loop);
  }
};

gboolean on_timeout(gpointer data) {
  auto* s = static_cast<Session*>(data);
  s->timed_out = true;
  g_main_loop_quit(s->loop);
  return G_SOURCE_REMOVE;
}

// Ends the process on every path once the application exists: a transfer the command
// started may still run on a worker and use the application, so no destructor, of
// main's objects or of statics, may run under it.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  const auto opts = parse(argc, argv);
  if (!opts) {
    std::fputs("usage: ovk-invoke NAME [JSON] [--wait-event EVENT] [--timeout SECONDS]\n", stderr);
    return 64;
  }
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), &g_main_loop_unref);
  Session session;
  session.loop = loop.get();
  session.wants_event = opts->wait_event.has_value();

  ipc::HeadlessApp app([&](const std::string& event, const std::string& payload) {
    const std::string line = "event: " + event + ' ' + payload + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (opts->wait_event && event == *opts->wait_event) {
      session.event_seen = true;
      session.maybe_quit();
    }
  });
  app::register_shared_state(app.state());
  // The rescue store's file, as the window reads it (no re-verification, filing or bridge).
  (void)app::open_rescue_store(app, app::RescueOpen::beside);
  ipc::Router router(app::command_table(), app);

  router.call(opts->name, opts->args, [&](ipc::Reply r) {
    session.reply = std::move(r);
    session.maybe_quit();
  });
  g_timeout_add_seconds(opts->timeout_s, on_timeout, &session);
  if (!session.done()) g_main_loop_run(loop.get());

  if (!session.reply) {
    std::fprintf(stderr, "ovk-invoke: no reply within %u s\n", opts->timeout_s);
    finish(2);
  }
  const ipc::Reply& r = *session.reply;
  if (r.kind == ipc::Reply::Kind::error) {
    std::fwrite(r.body.data(), 1, r.body.size(), stderr);
    std::fputc('\n', stderr);
    finish(1);
  }
  if (r.kind == ipc::Reply::Kind::bytes) {
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
  } else {
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
    std::fputc('\n', stdout);
  }
  if (session.wants_event && !session.event_seen) {
    std::fprintf(stderr, "ovk-invoke: no %s event within %u s\n", opts->wait_event->c_str(), opts->timeout_s);
    finish(2);
  }
  finish(0);
}

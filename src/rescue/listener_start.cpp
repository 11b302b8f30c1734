/*
 * Starts the loopback server at most once per process and reports its state to the page.
 * start_listener and the task spawned by start_listener_at_launch both bind under start_mutex and
 * check the running flag once they hold it, so only one of them ever binds. Before binding,
 * start_listener loads or refreshes the store's file under the config directory, and both paths
 * point downloads at the chosen folder and fetch the token. Only after a port is bound does
 * record_start publish the token and port and then set running.
 */
#include "rescue/listener_start.hpp"

#include <mutex>

#include "base/paths.hpp"
#include "base/runtime.hpp"
#include "rescue/download_path.hpp"
#include "rescue/listener_file.hpp"

namespace rescue {
namespace {

// The store's file name inside the config directory; start_listener compares the joined path with
// store->path() to tell whether launch already loaded it.
inline constexpr const char* kRescueFile = "photos-rescue.json";

// Held for a whole start, so two starts never bind two servers.
std::mutex& start_mutex() {
  static std::mutex m;
  return m;
}

// Token and port are written before running becomes true, so anyone who later sees running through
// running_info finds both already filled in.
void record_start(Listener& listener, const std::string& token, std::uint16_t port) {
  {
    std::lock_guard lock(listener.token_mutex);
    listener.token = token;
  }
  {
    std::lock_guard lock(listener.port_mutex);
    listener.port = port;
  }
  listener.running.store(true);
}

// Called only once running has been seen, so it sets running without reading the flag;
// auto_discoverable is true only for a port in kFixedPorts.
ListenerInfo running_info(Listener& listener) {
  ListenerInfo info;
  info.running = true;
  {
    std::lock_guard lock(listener.port_mutex);
    info.port = listener.port;
  }
  {
    std::lock_guard lock(listener.token_mutex);
    info.token = listener.token;
  }
  info.auto_discoverable = auto_discoverable(info.port);
  return info;
}

// The listener accepts downloads from the folder the user chose, read afresh for every
// report so that a change on the page counts at once.
void accept_from_chosen_folder(Store& store, const std::string& config_dir) {
  store.set_download_folder([config_dir] { return accepted_download_folder(config_dir).folder; });
}

}  // namespace

void write_json(base::JsonWriter& w, const ListenerInfo& info) {
  w.begin_object();
  w.field("running", info.running);
  w.field("port", static_cast<std::uint64_t>(info.port));
  w.field("token", info.token);
  w.field("auto_discoverable", info.auto_discoverable);
  w.end_object();
}

// Each field is read under its own lock, one after another, rather than under a single lock.
ListenerInfo listener_info(Listener& listener) {
  ListenerInfo info;
  {
    std::lock_guard lock(listener.port_mutex);
    info.port = listener.port;
  }
  info.running = listener.running.load();
  {
    std::lock_guard lock(listener.token_mutex);
    info.token = listener.token;
  }
  info.auto_discoverable = auto_discoverable(info.port);
  return info;
}

Result<ListenerInfo> start_listener(const Result<std::string>& config_dir, const std::shared_ptr<Store>& store,
                                    Listener& listener, std::optional<std::uint16_t> port, const ServeFn& serve_one) {
  // A running listener answers at once, without waiting behind a start that holds the mutex.
  if (listener.running.load()) return running_info(listener);
  std::lock_guard lock(start_mutex());
  if (listener.running.load()) return running_info(listener);  // another start bound meanwhile
  // The store is loaded only when the config directory is known; when it is not, the error is
  // returned just below and the store is left untouched.
  if (config_dir) {
    const std::string path = base::join_path(*config_dir, kRescueFile);
    if (store->path() == path) {
      // Already loaded at launch: a reload would turn this run's queued requests
      // pending again. Do only what the reload would have done to the file.
      store->clear_file_errors();
    } else {
      store->set_path(path);
      store->load();
    }
  }
  if (!config_dir) return base::fail(config_dir.error());
  accept_from_chosen_folder(*store, *config_dir);
  auto token = token_for(*config_dir);
  if (!token) return base::fail(token.error());
  // A port of 0 counts as no preference, so serve_on_any tries 8787, 8788 and 8789, then a port
  // the system chooses.
  const auto preferred = port && *port != 0 ? port : std::nullopt;
  auto bound = serve_on_any(*token, store, preferred, serve_one);
  if (!bound) return base::fail(bound.error());
  // Recorded only after a successful bind, so a failed start leaves `listener` as it was.
  record_start(listener, *token, *bound);
  return ListenerInfo{true, *bound, *token, auto_discoverable(*bound)};
}

void start_listener_at_launch(const std::string& config_dir, std::shared_ptr<Store> store,
                              std::shared_ptr<Listener> listener) {
  const auto prefs = load_prefs(config_dir);
  if (!prefs.autostart) return;
  accept_from_chosen_folder(*store, config_dir);
  // The token is fetched on the calling thread, so a failure returns before any task is spawned.
  auto token = token_for(config_dir);
  if (!token) return;
  base::Runtime::global().spawn([token = std::move(*token), store = std::move(store), listener = std::move(listener),
                                 preferred = prefs.port] {
    // Same mutex as start_listener: if a start from the page bound while this task waited, the
    // running check below keeps a second server from binding.
    std::lock_guard lock(start_mutex());
    if (listener->running.load()) return;
    auto bound = serve_on_any(token, store, preferred != 0 ? std::optional<std::uint16_t>(preferred) : std::nullopt);
    if (bound) record_start(*listener, token, *bound);
  });
}

}  // namespace rescue

// Network shares through GIO: the mount request runs in a main context of its own, made
// the calling thread's default for the request, so a pool thread can wait for it without
// the GTK main loop. Its mount operation answers the server's first request for
// credentials from the saved login, refuses a second one (gvfs would ask for ever after
// a wrong password), declines every question, and never lets anything be saved.
#include "platform/linux/gio_mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gio_api.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace platform::linux_impl {
namespace {

// How long a mounted share's local folder may take to appear.
constexpr std::chrono::seconds kBridgeLimit{5};

// What one mount request shares with its callbacks. It lives as long as the operation
// object or the pending request, whichever is longer.
struct Request {
  const GioApi* gio = nullptr;
  Login login;
  int password_asks = 0;
  bool refused_login = false;
  bool timed_out = false;
  bool gave_up = false;
  bool done = false;
  GErrorPtr error;

  ~Request() { std::fill(login.password.begin(), login.password.end(), '\0'); }
};
using RequestRef = std::shared_ptr<Request>;

// The operation's signals carry the GIO table as their data.
Request& request_of(const GioApi& gio, GMountOperation* op) {
  return **static_cast<RequestRef*>(gio.object_get_data(reinterpret_cast<GObject*>(op), "ovk-request"));
}

void on_ask_password(GMountOperation* op, const char* /*message*/, const char* default_user, const char* default_domain,
                     GAskPasswordFlags flags, gpointer api) {
  const GioApi& gio = *static_cast<const GioApi*>(api);
  Request& r = request_of(gio, op);
  if (++r.password_asks > 1) {
    // Asked again: the server refused what was given. Stop instead of guessing.
    r.refused_login = true;
    gio.mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  const bool anonymous = r.login.user.empty() && r.login.password.empty();
  if (anonymous && (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) != 0) {
    gio.mount_operation_set_anonymous(op, TRUE);
  } else {
    const std::string user = r.login.user.empty() && default_user != nullptr ? default_user : r.login.user;
    gio.mount_operation_set_anonymous(op, FALSE);
    if (!user.empty()) gio.mount_operation_set_username(op, user.c_str());
    if (default_domain != nullptr && (flags & G_ASK_PASSWORD_NEED_DOMAIN) != 0) {
      gio.mount_operation_set_domain(op, default_domain);
    }
    gio.mount_operation_set_password(op, r.login.password.c_str());
  }
  gio.mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
  gio.mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

void on_ask_question(GMountOperation* op, const char* /*message*/, const char** /*choices*/, gpointer api) {
  static_cast<const GioApi*>(api)->mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

void on_mounted(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<RequestRef> ref(static_cast<RequestRef*>(data));
  GError* raw = nullptr;
  // The source is the GFile the request was made for.
  if (!(*ref)->gio->file_mount_enclosing_volume_finish(reinterpret_cast<GFile*>(source), result, &raw)) {
    (*ref)->error.reset(raw);
  }
  (*ref)->done = true;
}

struct Limit {
  Request* request;
  GCancellable* cancel;
  GSource* grace = nullptr;
};

// The limit passed: cancel the request, then wait a few seconds more for the daemon to
// confirm it before giving up on it.
gboolean on_limit(gpointer data) {
  auto* limit = static_cast<Limit*>(data);
  if (limit->request->timed_out) {
    limit->request->gave_up = true;
    return G_SOURCE_REMOVE;
  }
  limit->request->timed_out = true;
  limit->request->gio->cancellable_cancel(limit->cancel);
  limit->grace = g_timeout_source_new_seconds(5);
  g_source_set_callback(limit->grace, on_limit, limit, nullptr);
  g_source_attach(limit->grace, g_main_context_get_thread_default());
  return G_SOURCE_REMOVE;
}

std::string unescaped(const std::string& text) {
  GCharPtr raw(g_uri_unescape_string(text.c_str(), nullptr));
  return raw ? std::string(raw.get()) : text;
}

// A gvfs FUSE folder name, "smb-share:server=nas,share=photos,user=ann", as an address
// of the share (its user left out: any user's mount serves the share).
std::string location_of_fuse_name(const std::string& name) {
  const auto colon = name.find(':');
  if (colon == std::string::npos) return {};
  const std::string type = name.substr(0, colon);
  std::string server, share;
  std::size_t at = colon + 1;
  while (at <= name.size()) {
    const auto comma = name.find(',', at);
    const std::string item = name.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (const auto eq = item.find('='); eq != std::string::npos) {
      const std::string key = item.substr(0, eq);
      const std::string value = unescaped(item.substr(eq + 1));
      if (key == "server" || key == "host") server = value;
      if (key == "share" || key == "volume") share = value;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (server.empty() || share.empty()) return {};
  if (server.find(':') != std::string::npos && !server.starts_with('[')) server = "[" + server + "]";
  GCharPtr escaped(g_uri_escape_string(share.c_str(), nullptr, FALSE));
  if (type == "smb-share") return "smb://" + server + "/" + escaped.get() + "/";
  if (type == "afp-volume") return "afp://" + server + "/" + escaped.get() + "/";
  return {};
}

class GioMounts final : public Mounts {
 public:
  std::vector<std::string> supported_schemes() override {
    std::vector<std::string> out;
    const auto gio = gio_api();
    if (!gio) return out;  // no GIO: no scheme is served
    const gchar* const* schemes = (*gio)->vfs_get_supported_uri_schemes((*gio)->vfs_get_default());
    for (; schemes != nullptr && *schemes != nullptr; ++schemes) out.emplace_back(*schemes);
    return out;
  }

  std::string mounted_path(const std::string& location) override {
    const auto gio = gio_api();
    if (!gio) return {};  // no GIO: nothing is mounted through it
    const GObjectPtr<GFile> file((*gio)->file_new_for_uri(location.c_str()));
    const GObjectPtr<GMount> mount((*gio)->file_find_enclosing_mount(file.get(), nullptr, nullptr));
    if (!mount) return {};
    const GCharPtr path((*gio)->file_get_path(file.get()));
    return path ? std::string(path.get()) : std::string();
  }

  std::vector<MountedShare> mounted_shares() override {
    std::vector<MountedShare> out;
    const std::string root = std::string(g_get_user_runtime_dir()) + "/gvfs";
    GDir* dir = g_dir_open(root.c_str(), 0, nullptr);
    if (dir == nullptr) return out;
    while (const gchar* name = g_dir_read_name(dir)) {
      std::string where = location_of_fuse_name(name);
      if (!where.empty()) out.push_back({std::move(where), root + "/" + name});
    }
    g_dir_close(dir);
    return out;
  }

  std::string kernel_mount_table() override {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents("/proc/self/mountinfo", &text, &length, nullptr)) return {};
    std::string out(text, length);
    g_free(text);
    return out;
  }

  std::expected<std::string, MountFailure> mount(const std::string& location, const Login& login,
                                                 std::chrono::milliseconds limit) override {
    const auto gio = gio_api();
    if (!gio) return std::unexpected(MountFailure{MountFailure::Kind::failed, gio.error()});
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto result = mount_in_context(**gio, context, location, login, limit);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
  }

 private:
  static std::expected<std::string, MountFailure> mount_in_context(const GioApi& gio, GMainContext* context,
                                                                   const std::string& location, const Login& login,
                                                                   std::chrono::milliseconds limit) {
    const auto started = std::chrono::steady_clock::now();
    const GObjectPtr<GFile> file(gio.file_new_for_uri(location.c_str()));
    const GObjectPtr<GCancellable> cancel(gio.cancellable_new());
    auto request = std::make_shared<Request>();
    request->gio = &gio;
    request->login = login;

    const GObjectPtr<GMountOperation> op(gio.mount_operation_new());
    gio.object_set_data_full(reinterpret_cast<GObject*>(op.get()), "ovk-request", new RequestRef(request),
                             [](gpointer p) { delete static_cast<RequestRef*>(p); });
    auto* data = const_cast<GioApi*>(&gio);
    gio.signal_connect_data(op.get(), "ask-password", G_CALLBACK(on_ask_password), data, nullptr, GConnectFlags{});
    gio.signal_connect_data(op.get(), "ask-question", G_CALLBACK(on_ask_question), data, nullptr, GConnectFlags{});

    Limit limit_data{request.get(), cancel.get()};
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, on_limit, &limit_data, nullptr);
    g_source_attach(timer, context);

    gio.file_mount_enclosing_volume(file.get(), G_MOUNT_MOUNT_NONE, op.get(), cancel.get(), on_mounted,
                                    new RequestRef(request));
    // A request given up on keeps its own references to its state and context.
    while (!request->done && !request->gave_up) g_main_context_iteration(context, TRUE);
    for (GSource* source : {timer, limit_data.grace}) {
      if (source == nullptr) continue;
      g_source_destroy(source);
      g_source_unref(source);
    }

    if (request->timed_out) return std::unexpected(MountFailure{MountFailure::Kind::timed_out, {}});
    if (request->refused_login) return std::unexpected(MountFailure{MountFailure::Kind::refused_login, {}});
    if (request->error && !g_error_matches(request->error.get(), gio.io_error_quark(), G_IO_ERROR_ALREADY_MOUNTED)) {
      return std::unexpected(MountFailure{MountFailure::Kind::failed, request->error->message});
    }
    const GCharPtr path(gio.file_get_path(file.get()));
    if (!path || !appears(path.get(), started + limit)) {
      return std::unexpected(MountFailure{MountFailure::Kind::no_local_path, {}});
    }
    return std::string(path.get());
  }

  // The FUSE bridge learns of a new mount from the daemon on its own time: the mount can
  // be done a moment before its local folder answers. Callers list that folder at once.
  static bool appears(const char* path, std::chrono::steady_clock::time_point deadline) {
    deadline = std::min(deadline, std::chrono::steady_clock::now() + kBridgeLimit);
    struct stat st {};
    while (::stat(path, &st) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<Mounts> make_gio_mounts() { return std::make_shared<GioMounts>(); }

}  // namespace platform::linux_impl

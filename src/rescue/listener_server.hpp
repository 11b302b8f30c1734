#pragma once
// The loopback listener: an HTTP/1.1 server on 127.0.0.1 for the companion browser
// extension. It runs on its own I/O thread; store work and verification run on the
// run time's blocking pool and post their answers back, and long polls are timers, so
// no request holds a thread while it waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "rescue/store.hpp"

namespace rescue {

inline constexpr std::uint16_t kFixedPorts[] = {8787, 8788, 8789};

// How long a peer may take over each part of a request, and how many connections one
// server holds at once; a connection beyond the cap takes the place of the one that has
// waited longest for its first header, or is closed as soon as it is accepted when every
// place is in a request. A peer without the token never gets more than its header read.
struct ServerLimits {
  std::chrono::milliseconds header_deadline{10000};
  std::chrono::milliseconds body_deadline{30000};
  std::size_t max_connections = 64;
};
inline constexpr ServerLimits kServerLimits{};

// The limits a server takes when it binds; tests lower them before serving.
[[nodiscard]] ServerLimits server_limits();
void set_server_limits(const ServerLimits& limits);

// What every route of one server shares.
struct AppState {
  std::string token;
  std::shared_ptr<Store> store;
};

// Binds 127.0.0.1:<port> (0: the system chooses) and starts serving; answers the bound
// port once the server runs. Failure: "could not listen on 127.0.0.1:<port>: <cause>".
[[nodiscard]] Result<std::uint16_t> serve(const std::string& token, std::shared_ptr<Store> store, std::uint16_t port);

using ServeFn = std::function<Result<std::uint16_t>(const std::string&, std::shared_ptr<Store>, std::uint16_t)>;

// The preferred port (when not 0), then 8787, 8788, 8789 (none twice), then a port the
// system chooses. Failure: "no port was available (<port>: <message>; …; then <message>)".
[[nodiscard]] Result<std::uint16_t> serve_on_any(const std::string& token, std::shared_ptr<Store> store,
                                                 std::optional<std::uint16_t> preferred,
                                                 const ServeFn& serve_one = serve);

[[nodiscard]] bool auto_discoverable(std::uint16_t port);

}  // namespace rescue

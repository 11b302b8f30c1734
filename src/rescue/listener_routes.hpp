#pragma once
// The listener's routes over the rescue store: the token check and each route's work, on
// requests decoded by listener_decode. The server hands a whole request over and writes
// the answer it is given back.
#include <functional>
#include <string>
#include <string_view>

// GCC 12 takes Asio's scheduler, once inlined into the listener's I/O loop, for a
// possible null dereference of its per-thread record, which the scheduler only reads
// on its own threads, where it is set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop

#include "rescue/listener_decode.hpp"
#include "rescue/listener_server.hpp"

namespace rescue::listener {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

using Done = std::function<void(Answer)>;

enum class Route { health, inventory, queue, downloaded, deletable, failed, deleted };
struct RouteMatch {
  enum class Kind { found, no_path, wrong_method } kind = Kind::no_path;
  Route route = Route::health;
  bool has_body = false;
  const char* allow = "";  // the method the path takes
};
[[nodiscard]] RouteMatch match_route(boost::beast::http::verb method, std::string_view path);

// The first x-ovk-token header, visible ASCII and tabs only, equal to the token: looked at
// on the header alone.
[[nodiscard]] bool token_ok(const AppState& state, const Request& req);

// Runs one request; `done` is called once, on the I/O thread. A body is decoded on the
// blocking pool, never on the I/O thread; for a route with a body the token is checked
// first.
void handle(const AppState& state, Route route, Request req, boost::asio::io_context& io, Done done);

// 401 {"error":"bad token"}.
[[nodiscard]] Answer bad_token();

}  // namespace rescue::listener

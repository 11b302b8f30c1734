#include "rescue/listener_server.hpp"

// Asio's scheduler trips GCC's flow-based null check when inlined here; the header is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/write.hpp>
#pragma GCC diagnostic pop
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/loopback_http.hpp"
#include "rescue/listener_routes.hpp"

namespace rescue {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using listener::Answer;

constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
ServerLimits& current_limits() {
  static ServerLimits limits = kServerLimits;
  return limits;
}

// The listener's I/O thread: started on first use, never stopped; servers end with the
// process.
asio::io_context& io() {
  static asio::io_context* context = [] {
    auto* c = new asio::io_context(1);
    std::thread([c] {
      auto guard = asio::make_work_guard(*c);
      for (;;) {
        try {
          c->run();
          return;
        } catch (...) {
          // A handler's exception must not end every server: go on serving.
        }
      }
    }).detach();
    return c;
  }();
  return *context;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const AppState> state, std::uint16_t port, const ServerLimits& limits)
      : stream_(std::move(socket)), state_(std::move(state)), port_(port), limits_(limits) {}

  void start() { read_header(); }

  // Since when the connection has waited for its first request's header; none once one
  // has come. Only such a connection gives its place to a newer one.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> idle_since() const { return idle_since_; }

  void close() {
    idle_since_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void read_header() {
    if (!completed_) idle_since_ = std::chrono::steady_clock::now();
    base::loopback::read_head(stream_, buffer_, parser_, limits_.header_deadline, listener::kMaxBody,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  bool host_ok(const listener::Request& req) const {
    const auto host = base::loopback::header(req, http::field::host);
    if (!host) return false;
    const std::string port = ":" + std::to_string(port_);
    return *host == "127.0.0.1" + port || *host == "localhost" + port;
  }

  void on_header(beast::error_code ec) {
    idle_since_.reset();
    if (ec == http::error::body_limit) return write(listener::too_large(), false);
    if (ec) return close();
    const auto& req = parser_->get();
    // A request names one host; with two it is malformed, and the check below would
    // judge only the first.
    if (req.count(http::field::host) > 1) return write({400, R"({"error":"more than one Host header"})", true}, false);
    // DNS rebinding: a page of another site reaching 127.0.0.1 under its own name is
    // refused before anything else is looked at.
    if (!host_ok(req)) return write({403, R"({"error":"bad host"})", true}, false);
    const std::string_view target(req.target().data(), req.target().size());
    const auto match = listener::match_route(req.method(), target.substr(0, target.find('?')));
    if (match.kind == listener::RouteMatch::Kind::no_path) return write({404, "", false}, false);
    if (match.kind == listener::RouteMatch::Kind::wrong_method) {
      allow_ = match.allow;
      return write({405, "", false}, false);
    }
    if (match.has_body) {
      const auto ct = req.find(http::field::content_type);
      if (ct == req.end() ||
          !listener::is_json_content_type(std::string_view(ct->value().data(), ct->value().size()))) {
        return write(listener::not_json_content(), false);
      }
      // Without the token the body is never read: a peer that cannot use the listener
      // cannot make it hold megabytes either.
      if (!listener::token_ok(*state_, req)) return write(listener::bad_token(), false);
    }
    route_ = match.route;
    stream_.expires_after(limits_.body_deadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_body(e); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return write(listener::too_large(), false);
    if (ec) return close();
    // A long poll may outlast any read deadline; the answer's write gets its own.
    stream_.expires_never();
    request_ = parser_->release();
    const bool keep_alive = request_.keep_alive();
    listener::handle(*state_, route_, std::move(request_), io(),
                     [self = shared_from_this(), keep_alive](Answer a) { self->write(std::move(a), keep_alive); });
  }

  void write(Answer a, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(a.status),
                                                                   parser_->get().version());
    res->set(http::field::content_type, a.json ? "application/json" : "text/plain; charset=utf-8");
    if (a.status == 405) res->set(http::field::allow, allow_);
    res->body() = std::move(a.body);
    res->keep_alive(keep_alive);
    res->prepare_payload();
    stream_.expires_after(limits_.body_deadline);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
      // A "Connection: close" answer completes with end_of_stream.
      if (ec && ec != http::error::end_of_stream) return self->close();
      if (!keep_alive || ec) return self->drain_and_close();
      self->completed_ = true;
      self->read_header();
    });
  }

  // After an answer that ends the connection early (the body was refused unread), the
  // peer may still be sending: stop writing, read and drop what comes for a moment, then
  // close, so the peer sees the answer rather than a reset.
  void drain_and_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    drain();
  }
  void drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::array<char, 16384> scratch_{};
  std::optional<http::request_parser<http::string_body>> parser_;
  listener::Request request_;
  listener::Route route_ = listener::Route::health;
  const char* allow_ = "";
  std::shared_ptr<const AppState> state_;
  std::uint16_t port_;
  ServerLimits limits_;
  bool completed_ = false;  // a request was answered and the connection kept
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
};

struct Acceptor : std::enable_shared_from_this<Acceptor> {
  Acceptor(tcp::acceptor a, std::shared_ptr<const AppState> s, std::uint16_t p, const ServerLimits& l)
      : acceptor(std::move(a)), pause(io()), state(std::move(s)), port(p), limits(l) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::shared_ptr<const AppState> state;
  std::uint16_t port;
  ServerLimits limits;
  std::vector<std::weak_ptr<Session>> sessions;  // the I/O thread's alone

  void accept() {
    base::loopback::async_accept(acceptor, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // Out of descriptors or a connection reset before it was taken: the server
        // pauses and accepts again; it never ends.
        self->pause.expires_after(kAcceptPause);
        self->pause.async_wait([self](beast::error_code) { self->accept(); });
        return;
      }
      // Full: the new connection takes the place of the one that has waited longest for
      // a first header, so peers that connect and send nothing cannot shut the real client
      // out; when every place is in use, the descriptor is given back at once.
      std::erase_if(self->sessions, [](const auto& w) { return w.expired(); });
      if (self->sessions.size() >= self->limits.max_connections &&
          !base::loopback::evict_longest_idle(self->sessions)) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto session = std::make_shared<Session>(std::move(socket), self->state, self->port, self->limits);
        self->sessions.push_back(session);
        session->start();
      }
      self->accept();
    });
  }
};

}  // namespace

ServerLimits server_limits() {
  std::lock_guard lock(limits_mutex());
  return current_limits();
}

void set_server_limits(const ServerLimits& limits) {
  std::lock_guard lock(limits_mutex());
  current_limits() = limits;
}

Result<std::uint16_t> serve(const std::string& token, std::shared_ptr<Store> store, std::uint16_t port) {
  const auto listen_failed = [port](const beast::error_code& ec) {
    return base::fail("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  };
  auto acceptor = base::loopback::listen(io(), port, base::loopback::Reuse::address);
  if (!acceptor) return listen_failed(acceptor.error());
  beast::error_code ec;
  const auto local = acceptor->local_endpoint(ec);
  if (ec) return base::fail(ec.message());
  auto state = std::make_shared<const AppState>(AppState{token, std::move(store)});
  auto acceptor_loop =
      std::make_shared<Acceptor>(std::move(*acceptor), std::move(state), local.port(), server_limits());
  asio::post(io(), [acceptor_loop] { acceptor_loop->accept(); });
  return local.port();
}

Result<std::uint16_t> serve_on_any(const std::string& token, std::shared_ptr<Store> store,
                                   std::optional<std::uint16_t> preferred, const ServeFn& serve_one) {
  std::vector<std::uint16_t> candidates;
  if (preferred && *preferred != 0) candidates.push_back(*preferred);
  for (const auto p : kFixedPorts) {
    if (candidates.empty() || candidates.front() != p) candidates.push_back(p);
  }
  std::string failures;
  for (const auto p : candidates) {
    auto bound = serve_one(token, store, p);
    if (bound) return bound;
    if (!failures.empty()) failures += "; ";
    failures += std::to_string(p) + ": " + bound.error();
  }
  auto any = serve_one(token, store, 0);
  if (any) return any;
  return base::fail("no port was available (" + failures + "; then " + any.error() + ")");
}

bool auto_discoverable(std::uint16_t port) {
  return std::find(std::begin(kFixedPorts), std::end(kFixedPorts), port) != std::end(kFixedPorts);
}

}  // namespace rescue

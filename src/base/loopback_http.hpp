#pragma once
// What the program's two loopback HTTP/1.1 servers (the rescue listener and the viewer's
// media source) share: a listening socket on 127.0.0.1, the reading of a request's head
// under one size limit and one deadline, and the look-up of a header. Each server keeps
// its own policy for connections, routes and answers.
//
// Asio's scheduler trips GCC's flow-based null check when inlined; the headers are not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace base::loopback {

// The most a request's head (request line and headers) may take.
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;

enum class Reuse : bool { no, address };

// An acceptor listening on 127.0.0.1:<port> (0: the system chooses), with SO_REUSEADDR
// when asked (a restart may bind while old connections linger); never SO_REUSEPORT,
// which would let another process share the port and its requests. The socket is
// close-on-exec from its creation: no process the program starts (the web view's own
// among them) ever holds the port.
[[nodiscard]] std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> listen(
    boost::asio::io_context& io, std::uint16_t port, Reuse reuse);

// Takes the next connection of `acceptor` as a close-on-exec socket (accept4), or fails
// with the error a plain accept would give; "no connection yet" is never an outcome.
[[nodiscard]] std::expected<boost::asio::ip::tcp::socket, boost::system::error_code> take_connection(
    boost::asio::ip::tcp::acceptor& acceptor);

// As acceptor.async_accept: `done(error_code, tcp::socket)` once a connection came, but
// the connection's socket is close-on-exec from the moment it exists.
template <class Done>
void async_accept(boost::asio::ip::tcp::acceptor& acceptor, Done&& done) {
  acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                      [&acceptor, done = std::forward<Done>(done)](const boost::system::error_code& ec) mutable {
                        if (ec) return done(ec, boost::asio::ip::tcp::socket(acceptor.get_executor()));
                        auto taken = take_connection(acceptor);
                        if (taken) return done(boost::system::error_code{}, std::move(*taken));
                        // Another waiter took it first, or it was reset before it was taken.
                        if (taken.error() == boost::asio::error::would_block)
                          return async_accept(acceptor, std::move(done));
                        done(taken.error(), boost::asio::ip::tcp::socket(acceptor.get_executor()));
                      });
}

// Starts reading the next request's head into a fresh `parser`: kHeaderLimit bytes at
// most, and one deadline for the whole head however slowly it trickles in. With a
// `body_limit`, a head announcing a longer body ends with http::error::body_limit.
// `done` is called with the outcome as async_read_header calls it.
template <class Body, class Done>
void read_head(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
               std::optional<boost::beast::http::request_parser<Body>>& parser, std::chrono::milliseconds deadline,
               std::optional<std::uint64_t> body_limit, Done&& done) {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  if (body_limit) parser->body_limit(*body_limit);
  stream.expires_after(deadline);
  boost::beast::http::async_read_header(stream, buffer, *parser, std::forward<Done>(done));
}

// The value of the request's first `field` header, if it has one.
template <class Fields>
[[nodiscard]] std::optional<std::string_view> header(const boost::beast::http::request_header<Fields>& req,
                                                     boost::beast::http::field field) {
  const auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Closes the session that has waited longest for its first request's header (one whose
// idle_since() is set), so a new connection over the cap takes its place, and drops it
// and the ended ones from `sessions`. False when every session is in a request or has
// answered one: those keep their places.
template <class Session>
bool evict_longest_idle(std::vector<std::weak_ptr<Session>>& sessions) {
  std::shared_ptr<Session> oldest;
  for (const auto& w : sessions) {
    auto s = w.lock();
    if (!s || !s->idle_since()) continue;
    if (!oldest || *s->idle_since() < *oldest->idle_since()) oldest = std::move(s);
  }
  if (!oldest) return false;
  oldest->close();
  std::erase_if(sessions, [&](const auto& w) { return w.expired() || w.lock() == oldest; });
  return true;
}

}  // namespace base::loopback

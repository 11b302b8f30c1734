#include "base/loopback_http.hpp"

namespace base::loopback {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::expected<tcp::acceptor, boost::system::error_code> listen(asio::io_context& io, std::uint16_t port, Reuse reuse) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  if (acceptor.open(at.protocol(), ec); ec) return std::unexpected(ec);
  if (reuse == Reuse::address) {
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected(ec);
  }
  if (acceptor.bind(at, ec); ec) return std::unexpected(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec);
  return acceptor;
}

}  // namespace base::loopback

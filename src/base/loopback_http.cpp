#include "base/loopback_http.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace base::loopback {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::expected<tcp::acceptor, boost::system::error_code> listen(asio::io_context& io, std::uint16_t port, Reuse reuse) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  // Asio opens its sockets without close-on-exec; this one is made here and handed over.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
  if (acceptor.assign(at.protocol(), fd, ec); ec) {
    ::close(fd);
    return std::unexpected(ec);
  }
  if (reuse == Reuse::address) {
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected(ec);
  }
  if (acceptor.bind(at, ec); ec) return std::unexpected(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec);
  // The connections are taken only once one is waiting, and never block the loop.
  if (acceptor.non_blocking(true, ec); ec) return std::unexpected(ec);
  return acceptor;
}

std::expected<tcp::socket, boost::system::error_code> take_connection(tcp::acceptor& acceptor) {
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      tcp::socket socket(acceptor.get_executor());
      boost::system::error_code ec;
      if (socket.assign(tcp::v4(), fd, ec); ec) {
        ::close(fd);
        return std::unexpected(ec);
      }
      return socket;
    }
    if (errno == EINTR) continue;
    // A connection reset while it waited is gone; the caller waits for the next.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
      return std::unexpected(boost::system::error_code(asio::error::would_block));
    return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
  }
}

}  // namespace base::loopback

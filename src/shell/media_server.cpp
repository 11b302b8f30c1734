#include "shell/media_server.hpp"

#include <unistd.h>

// Asio's scheduler trips GCC's flow-based null check when inlined here; the header is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#pragma GCC diagnostic pop

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/loopback_http.hpp"
#include "shell/ipc_message.hpp"

namespace shell {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kPiece = 256 * 1024;

LocalAsset bare_refusal() {
  LocalAsset a;
  a.status = 403;
  a.error = "refused";
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  return a;
}

}  // namespace

LocalAsset plan_media_answer(std::string_view method, std::string_view target, std::optional<std::string_view> host,
                             std::optional<std::string_view> range, std::string_view token, std::uint16_t port) {
  if (!host || *host != "127.0.0.1:" + std::to_string(port)) return bare_refusal();
  // "/<token>/<component>": the token is the whole first segment.
  if (!target.starts_with('/')) return bare_refusal();
  const std::string_view rest = target.substr(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || !secret_matches(rest.substr(0, slash), token)) return bare_refusal();
  const std::string_view component = asset_component(rest.substr(slash));
  LocalAsset a = open_local_asset(method == "HEAD" ? std::string_view("GET") : method, component, range);
  if (a.status == 405) a.headers.emplace_back("Allow", "GET, HEAD");
  return a;
}

class MediaSession;

struct MediaServer::Impl {
  std::atomic<std::size_t> open{0};  // first: the last member to go
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string token;
  std::uint16_t port = 0;
  std::chrono::milliseconds header_deadline = kHeaderDeadline;
  std::vector<std::weak_ptr<MediaSession>> sessions;  // the I/O thread's alone
  bool stopping = false;                              // the I/O thread's alone
  std::thread thread;

  void accept();
  void stop();
};

class MediaSession : public std::enable_shared_from_this<MediaSession> {
 public:
  MediaSession(tcp::socket socket, MediaServer::Impl& server) : stream_(std::move(socket)), server_(server) {
    ++server_.open;
  }
  ~MediaSession() { --server_.open; }

  void start() { read_header(); }

  // Waiting for a header since when; nullopt while a request is being answered.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> idle_since() const { return idle_since_; }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void read_header() {
    idle_since_ = std::chrono::steady_clock::now();
    base::loopback::read_head(stream_, buffer_, parser_, server_.header_deadline, std::nullopt,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec || server_.stopping) return close();
    idle_since_.reset();
    stream_.expires_never();
    const auto& req = parser_->get();
    const auto header = [&req](http::field f) { return base::loopback::header(req, f); };
    const std::string_view method(req.method_string().data(), req.method_string().size());
    const std::string_view target(req.target().data(), req.target().size());
    answer_ = plan_media_answer(method, target, header(http::field::host), header(http::field::range), server_.token,
                                server_.port);
    head_only_ = method == "HEAD";
    // A request with a body is answered and the connection ends: its body is never read.
    keep_alive_ = req.keep_alive() && parser_->is_done() && answer_.status != 403;
    const bool has_body = static_cast<bool>(answer_.fd);
    std::string text = "HTTP/1.1 " + std::to_string(answer_.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(answer_.status))) + "\r\n";
    for (const auto& [name, value] : answer_.headers) text += name + ": " + value + "\r\n";
    if (!has_body) {
      text += "Content-Length: " + std::to_string(answer_.error.size()) + "\r\n";
    }
    text += keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!has_body && !head_only_) text += answer_.error;
    if (head_only_) answer_.length = 0;
    out_ = std::move(text);
    asio::async_write(stream_.socket(), asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code e, std::size_t) {
                        if (e) return self->close();
                        self->sent_ = 0;
                        self->send_piece();
                      });
  }

  // The body goes out a piece at a time, each read from the file once the previous one
  // was written, so memory stays at one piece whatever the file's size.
  void send_piece() {
    if (server_.stopping) return close();
    if (!answer_.fd || sent_ == answer_.length) return finished();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, answer_.length - sent_));
    piece_.resize(want);
    ssize_t n = -1;
    do {
      n = ::pread(answer_.fd.get(), piece_.data(), want, static_cast<off_t>(answer_.offset + sent_));
    } while (n < 0 && errno == EINTR);
    // The file shrank or failed under us: the promised length cannot be kept, and a short
    // body must not pass for the whole file.
    if (n <= 0) return close();
    sent_ += static_cast<std::uint64_t>(n);
    asio::async_write(stream_.socket(), asio::buffer(piece_.data(), static_cast<std::size_t>(n)),
                      [self = shared_from_this()](beast::error_code e, std::size_t) {
                        if (e) return self->close();
                        self->send_piece();
                      });
  }

  void finished() {
    answer_ = LocalAsset{};
    if (!keep_alive_) return close();
    read_header();
  }

  beast::tcp_stream stream_;
  MediaServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  LocalAsset answer_;
  std::string out_;
  std::vector<char> piece_;
  std::uint64_t sent_ = 0;
  bool head_only_ = false;
  bool keep_alive_ = false;
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
};

void MediaServer::Impl::accept() {
  base::loopback::async_accept(acceptor, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (!ec) {
      // An evicted session lets go of its count once its aborted read has run.
      std::erase_if(sessions, [](const auto& w) { return w.expired(); });
      if (sessions.size() >= kMaxConnections && !base::loopback::evict_longest_idle(sessions)) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto session = std::make_shared<MediaSession>(std::move(socket), *this);
        sessions.push_back(session);
        session->start();
      }
    }
    // A failed accept (out of descriptors, a reset before it was taken) does not end the
    // server; the next one is awaited.
    accept();
  });
}

void MediaServer::Impl::stop() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  for (auto& w : sessions) {
    if (auto s = w.lock()) s->close();
  }
  sessions.clear();
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
  if (!impl_) return;
  asio::post(impl_->io, [impl = impl_.get()] { impl->stop(); });
  // Once every connection's last handler has run, run() returns.
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::chrono::milliseconds header_deadline) {
  auto token = make_secret();
  if (!token) return base::fail("media server: " + token.error());
  auto impl = std::make_unique<Impl>();
  impl->token = std::move(*token);
  impl->header_deadline = header_deadline;
  const auto failed = [](const beast::error_code& ec) {
    return base::fail("media server: could not listen on 127.0.0.1: " + ec.message());
  };
  auto acceptor = base::loopback::listen(impl->io, 0, base::loopback::Reuse::no);
  if (!acceptor) return failed(acceptor.error());
  impl->acceptor = std::move(*acceptor);
  beast::error_code ec;
  const auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return failed(ec);
  impl->port = local.port();
  impl->accept();
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

std::uint16_t MediaServer::port() const { return impl_->port; }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaServer::base_url() const { return origin() + "/" + impl_->token + "/"; }

}  // namespace shell

/*
 * Drives the listener's decoders with one fuzz input and aborts on any rejection the listener
 * would not send. The raw bytes go first to each body decoder and to the query decoder, then
 * through Beast's request parser under the server's limits. Once a header is complete, the route
 * is matched on the target before any '?', and the Content-Type check and the query decoder run.
 * The body is decoded only for a complete message on a found route that takes one.
 */
#include "bridge_input.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "rescue/listener_decode.hpp"
#include "rescue/listener_routes.hpp"

namespace fuzzing {
namespace {
namespace http = boost::beast::http;
namespace listener = rescue::listener;

template <class T>
void check(const listener::Decoded<T>& d) {
  if (d) return;
  // A failure passes only with status 400 or 422, a non-empty body and json unset.
  if ((d.error().status != 400 && d.error().status != 422) || d.error().body.empty() || d.error().json) std::abort();
}

void decode_body(listener::Route route, const std::string& text) {
  switch (route) {
    case listener::Route::inventory:
      return check(listener::decode_inventory(text));
    case listener::Route::downloaded:
      return check(listener::decode_downloaded(text));
    case listener::Route::failed:
      return check(listener::decode_failure(text));
    case listener::Route::deleted:
      return check(listener::decode_keys(text));
    // Other routes carry no body to decode.
    default:
      return;
  }
}

}  // namespace

void bridge_input(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto route :
       {listener::Route::inventory, listener::Route::downloaded, listener::Route::failed, listener::Route::deleted}) {
    decode_body(route, text);
  }
  check(listener::decode_query(text));

  http::request_parser<http::string_body> parser;
  // Allows 16 KiB of header and kMaxBody of body; eager(true) lets a single put go on past the
  // header into the body.
  parser.header_limit(16 * 1024);
  parser.body_limit(listener::kMaxBody);
  parser.eager(true);
  boost::beast::error_code ec;
  std::string_view rest(text);
  while (!rest.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    // put reports the bytes it used; need_more with none used means the parser cannot go on with
    // what is left, so the loop stops instead of spinning.
    if (ec == http::error::need_more && used == 0) break;
    // Any other error, including a limit being exceeded, ends the input.
    if (ec && ec != http::error::need_more) return;
    rest.remove_prefix(used);
  }
  if (!parser.is_header_done()) return;
  const auto& req = parser.get();
  const std::string_view target(req.target().data(), req.target().size());
  const auto qmark = target.find('?');
  const auto match = listener::match_route(req.method(), target.substr(0, qmark));
  if (const auto ct = req.find(http::field::content_type); ct != req.end()) {
    (void)listener::is_json_content_type(std::string_view(ct->value().data(), ct->value().size()));
  }
  if (qmark != std::string_view::npos) check(listener::decode_query(target.substr(qmark + 1)));
  // The body is decoded only on a found route that takes one, and only after the whole message has
  // been parsed.
  if (match.kind == listener::RouteMatch::Kind::found && match.has_body && parser.is_done()) {
    if (req.body().size() > listener::kMaxBody) std::abort();  // the parser's limit held
    decode_body(match.route, req.body());
  }
}

}  // namespace fuzzing

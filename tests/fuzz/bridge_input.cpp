#include "bridge_input.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rescue/listener_decode.hpp"
#include "rescue/listener_routes.hpp"

namespace fuzzing {
namespace {
namespace http = boost::beast::http;
namespace bridge = rescue::bridge;

template <class T>
void check(const bridge::Decoded<T>& d) {
  if (d) return;
  if ((d.error().status != 400 && d.error().status != 422) || d.error().body.empty() || d.error().json) std::abort();
}

void decode_body(bridge::Route route, const std::string& text) {
  switch (route) {
    case bridge::Route::inventory: return check(bridge::decode_inventory(text));
    case bridge::Route::downloaded: return check(bridge::decode_downloaded(text));
    case bridge::Route::failed: return check(bridge::decode_failure(text));
    case bridge::Route::deleted: return check(bridge::decode_keys(text));
    default: return;
  }
}

}  // namespace

void bridge_input(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto route : {bridge::Route::inventory, bridge::Route::downloaded, bridge::Route::failed,
                           bridge::Route::deleted}) {
    decode_body(route, text);
  }
  check(bridge::decode_query(text));

  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(bridge::kMaxBody);
  parser.eager(true);
  boost::beast::error_code ec;
  std::string_view rest(text);
  while (!rest.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more && used == 0) break;
    if (ec && ec != http::error::need_more) return;
    rest.remove_prefix(used);
  }
  if (!parser.is_header_done()) return;
  const auto& req = parser.get();
  const std::string_view target(req.target().data(), req.target().size());
  const auto qmark = target.find('?');
  const auto match = bridge::match_route(req.method(), target.substr(0, qmark));
  if (const auto ct = req.find(http::field::content_type); ct != req.end()) {
    (void)bridge::is_json_content_type(std::string_view(ct->value().data(), ct->value().size()));
  }
  if (qmark != std::string_view::npos) check(bridge::decode_query(target.substr(qmark + 1)));
  if (match.kind == bridge::RouteMatch::Kind::found && match.has_body && parser.is_done()) {
    if (req.body().size() > bridge::kMaxBody) std::abort();  // the parser's limit held
    decode_body(match.route, req.body());
  }
}

}  // namespace fuzzing

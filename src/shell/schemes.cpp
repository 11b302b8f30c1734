#include "shell/schemes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "base/main_thread.hpp"
#include "base/runtime.hpp"
#include "shell/bounded_stream.hpp"
#include "shell/content_type.hpp"
#include "shell/gobject.hpp"
#include "shell/local_asset.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_policy.hpp"

namespace shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The part of the URI after "<scheme>://<host>", without query or fragment.
std::string path_after_host(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto rest = uri.substr(scheme_end + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  auto path = rest.substr(slash);
  if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  return std::string(path);
}

void finish(WebKitURISchemeRequest* request, int status, GInputStream* body, std::int64_t length,
            const Headers& headers) {
  // Adopts the caller's reference to body, so callers pass a fresh stream and do not release it
  // themselves. A length of -1 leaves the size unknown.
  GObjectPtr<GInputStream> stream(body);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // Content-Type becomes the response's type and is also kept in the header list.
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), h);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GInputStream* text_stream(std::string bytes) {
  // g_bytes_new copies the text, so the string may go away here; the stream holds its own
  // reference to the bytes.
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  g_bytes_unref(b);
  return s;
}

void serve_page(WebKitURISchemeRequest* request, gpointer policy) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request with no method is served as GET; any other method gets 405.
  if (method && std::string_view(method) != "GET") {
    finish(request, 405, text_stream("only GET is served"), -1, {{"Content-Type", "text/plain"}});
    return;
  }
  const std::string path = path_after_host(webkit_uri_scheme_request_get_uri(request));
  const PageAsset* asset = find_page_asset(page_assets(), path);
  // A missing asset and a failed decompression both answer 404 with the error text as the body.
  auto bytes = asset ? decompress(*asset) : Result<std::string>(base::fail(path + ": not found"));
  if (!bytes) {
    finish(request, 404, text_stream(bytes.error()), -1, {{"Content-Type", "text/plain"}});
    return;
  }
  // Taken before the bytes are moved into the stream, after which the string's size can no longer
  // be relied on.
  const auto length = static_cast<std::int64_t>(bytes->size());
  // The type is judged from the asset's name and at most its first 512 bytes. The policy is the
  // string register_schemes allocated.
  const Headers headers = {{"Content-Type", content_type_for(asset->path, std::string_view(*bytes).substr(0, 512))},
                           {"Content-Security-Policy", *static_cast<const std::string*>(policy)},
                           {"Cache-Control", "no-cache"}};
  finish(request, 200, text_stream(std::move(*bytes)), length, headers);
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* v = h ? soup_message_headers_get_one(h, name) : nullptr;
  if (!v) return std::nullopt;
  return std::string(v);
}

// Opens the file on the blocking pool; the answer is built back on the main thread and
// its bytes are read by GIO's worker threads as WebKit consumes them.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_text ? method_text : "GET";
  std::string encoded(asset_component(path_after_host(webkit_uri_scheme_request_get_uri(request))));
  auto range = request_header(request, "Range");
  // The extra reference keeps the request alive across the pool and the main-thread hop; owned
  // adopts it and drops it after the reply.
  g_object_ref(request);
  base::Runtime::global().spawn_blocking(
      [request, method = std::move(method), encoded = std::move(encoded), range = std::move(range)] {
        // Opening the file and planning the answer (status, offset, length or error) happens off
        // the main thread.
        auto planned = std::make_shared<LocalAsset>(open_local_asset(method, encoded, range));
        base::post_to_main([request, planned] {
          GObjectPtr<WebKitURISchemeRequest> owned(request);
          LocalAsset& a = *planned;
          // The page's document viewer fetches the file it shows; only the page may read it.
          a.headers.emplace_back("Access-Control-Allow-Origin", "app://main");
          // With a descriptor the file is streamed from offset for length bytes; without one the
          // error text is the body.
          if (a.fd) {
            finish(request, a.status, bounded_file_stream(std::move(a.fd), a.offset, a.length),
                   static_cast<std::int64_t>(a.length), a.headers);
          } else {
            finish(request, a.status, text_stream(a.error), static_cast<std::int64_t>(a.error.size()), a.headers);
          }
        });
      });
}

}  // namespace

void register_schemes(WebKitWebContext* context, std::string_view media_origin) {
  // The policy is built once, owned by the scheme registration and deleted by the destroy
  // callback.
  webkit_web_context_register_uri_scheme(
      context, "app", serve_page, new std::string(page_policy(media_origin)),
      +[](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_web_context_register_uri_scheme(context, "asset", serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace shell

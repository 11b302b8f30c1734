#pragma once
// The loopback source of the viewer's audio and video. The web view's media player takes
// only http(s), file, blob and data sources, so local media reach it over HTTP/1.1 from
// 127.0.0.1, answered exactly as the asset protocol answers (open_local_asset: GET and
// HEAD of an absolute path to a regular file, byte ranges, the same headers).
//
// URLs are http://127.0.0.1:<port>/<token>/<one percent-encoded path component>. The
// token is made afresh for every run and sits in the path; a request without it, with
// another one, or with a Host other than "127.0.0.1:<port>" (a page of another site that
// reached loopback under its own name) is refused with a bare 403. The token is never
// written to a log or an error text.
//
// Connections are served on a thread of the server's own, at most kMaxConnections at a
// time; keep-alive and ranges let the player seek without reconnecting. A connection
// waiting for a header has kHeaderDeadline to send it; when all places are taken, a new
// connection takes the place of the one that has waited longest for its next header, so
// idle peers can never shut the player out. A path holding a NUL byte is refused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/local_asset.hpp"

namespace shell {

inline constexpr std::size_t kMaxConnections = 32;
inline constexpr std::chrono::milliseconds kHeaderDeadline{5000};

// What one request gets, given the server's token and port: refusals first (Host, then
// token), then the asset answer. HEAD is planned as GET; the caller sends no body.
[[nodiscard]] LocalAsset plan_media_answer(std::string_view method, std::string_view target,
                                           std::optional<std::string_view> host, std::optional<std::string_view> range,
                                           std::string_view token, std::uint16_t port);

class MediaServer {
 public:
  // Binds 127.0.0.1 on a port the kernel chooses, with a new token, and starts serving.
  // Failure: "media server: <cause>" (never naming the token).
  // `header_deadline` is lowered only by tests.
  [[nodiscard]] static Result<std::unique_ptr<MediaServer>> start(
      std::chrono::milliseconds header_deadline = kHeaderDeadline);

  // Stops accepting, closes every connection and waits for the server's thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>": the one origin the page's policy admits for media.
  [[nodiscard]] std::string origin() const;
  // "http://127.0.0.1:<port>/<token>/": a media URL is this plus the encoded path.
  [[nodiscard]] std::string base_url() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell

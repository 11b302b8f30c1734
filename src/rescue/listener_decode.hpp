#pragma once
// Decoding of the listener's requests: the query of GET /queue and GET /deletable and the
// JSON bodies of the POST routes, each answering the decoded value or the rejection to
// send (400, 422). Pure functions of the bytes the peer sent, run off the I/O thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rescue/item.hpp"

namespace rescue::listener {

inline constexpr std::size_t kMaxBody = 2097152;

struct Answer {
  unsigned status = 200;
  std::string body;
  bool json = true;  // application/json, else text/plain
};

[[nodiscard]] Answer text_answer(unsigned status, std::string body);

// 415 when the Content-Type is not JSON (application/json or a "+json" subtype).
[[nodiscard]] bool is_json_content_type(std::string_view value);
// The rejection of a body longer than kMaxBody.
[[nodiscard]] Answer too_large();
[[nodiscard]] Answer not_json_content();

struct LimitQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> wait_ms;
};
struct DownloadedBody {
  std::string media_key;
  std::string local_path;
  std::uint64_t bytes = 0;
};
struct FailureBody {
  std::string media_key;
  std::string error;
};
struct KeysBody {
  std::vector<std::string> media_keys;
};

template <class T>
using Decoded = std::expected<T, Answer>;

[[nodiscard]] Decoded<LimitQuery> decode_query(std::string_view query);
[[nodiscard]] Decoded<std::vector<Item>> decode_inventory(const std::string& text);
[[nodiscard]] Decoded<DownloadedBody> decode_downloaded(const std::string& text);
[[nodiscard]] Decoded<FailureBody> decode_failure(const std::string& text);
[[nodiscard]] Decoded<KeysBody> decode_keys(const std::string& text);

}  // namespace rescue::listener

/*
 * Turns the raw query and body bytes of listener requests into typed values or a ready plain-text
 * rejection. Query pairs are split on '&' and '=' and form-decoded, and only `limit` and `wait_ms`
 * are kept, as unsigned decimals. Bodies go through parse_body for syntax and then through
 * read_record, or read_inventory, for shape. Syntax faults answer 400 and shape faults or repeated
 * keys answer 422, while the header checks supply the 413 and 415 answers.
 */
#include "rescue/listener_decode.hpp"

#include <algorithm>
#include <span>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/result.hpp"
#include "base/strict_json.hpp"
#include "rescue/item_reader.hpp"

namespace rescue::listener {
namespace sj = base::strict_json;

namespace {

// ---- the query ---------------------------------------------------------------------

// application/x-www-form-urlencoded: '+' is a blank, %XX a byte; a stray '%' stays.
// The '+'s are replaced first, so an escaped "%2B" still decodes to '+'.
std::string form_decode(std::string_view s) {
  std::string blanks(s);
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return base::percent_decode_lenient(blanks);
}

// Only plain ASCII digits are taken, with no sign, blank or '+', so "-1" or " 5" fails with an
// error prefixed by the key. Before each step the check keeps n * 10 + d within 64 bits, so
// "18446744073709551616" fails at its last digit, where n is 1844674407370955161 and the bound is
// 1844674407370955160.
Result<std::uint64_t> decimal(const std::string& key, const std::string& v) {
  if (v.empty()) return base::fail(key + ": cannot parse integer from empty string");
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return base::fail(key + ": invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return base::fail(key + ": number too large to fit in target type");
    n = n * 10 + d;
  }
  return n;
}

Result<LimitQuery> read_query(std::string_view query) {
  LimitQuery q;
  // Pairs are split on '&'. Empty pairs from "&&" or a trailing '&' are skipped, and keys other
  // than limit and wait_ms are ignored even when they repeat.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    // A key with no '=' gets an empty value, which decimal rejects, so "?limit" answers an error
    // rather than the default limit.
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    std::optional<std::uint64_t>* slot = key == "limit" ? &q.limit : key == "wait_ms" ? &q.wait_ms : nullptr;
    if (slot == nullptr) continue;
    // A known key given twice fails even when both values agree, as in "limit=5&limit=5".
    if (slot->has_value()) return base::fail("duplicate field `" + key + "`");
    auto n = decimal(key, value);
    if (!n) return base::fail(n.error());
    *slot = *n;
  }
  return q;
}

// ---- the bodies --------------------------------------------------------------------

constexpr sj::Field<DownloadedBody> kDownloadedFields[] = {
    sj::field<&DownloadedBody::media_key>("media_key", sj::Need::required),
    sj::field<&DownloadedBody::local_path>("local_path", sj::Need::required),
    sj::field<&DownloadedBody::bytes>("bytes"),
};
constexpr sj::Field<FailureBody> kFailureFields[] = {
    sj::field<&FailureBody::media_key>("media_key", sj::Need::required),
    sj::field<&FailureBody::error>("error"),
};
constexpr sj::Field<KeysBody> kKeysFields[] = {
    sj::field<&KeysBody::media_keys>("media_keys", sj::Need::required),
};

constexpr std::string_view kParseFailed = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShapeFailed = "Failed to deserialize the JSON body into the target type: ";

// The body as one JSON value: syntax faults are 400; a key given twice is a fault of the
// body's shape, 422.
Result<sj::Value> parse_body(const std::string& text, Answer& rejection) {
  auto v = sj::parse(text);
  if (v) return v;
  if (v.error().is(base::ErrorKind::exists)) {
    rejection = text_answer(422, std::string(kShapeFailed) + v.error());
  } else {
    rejection = text_answer(400, std::string(kParseFailed) + v.error());
  }
  return base::fail(v.error());
}

template <class R, std::size_t N>
std::optional<R> read_body(const std::string& text, const sj::Field<R> (&fields)[N], std::string_view name,
                           Answer& rejection) {
  // Syntax and duplicate-key faults have already set the rejection inside parse_body, so only a
  // shape fault is set here.
  auto v = parse_body(text, rejection);
  if (!v) return std::nullopt;
  auto r = sj::read_record<R>(*v, std::span<const sj::Field<R>>(fields), name);
  if (!r) {
    rejection = text_answer(422, std::string(kShapeFailed) + r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace

Answer text_answer(unsigned status, std::string body) { return {status, std::move(body), false}; }

bool is_json_content_type(std::string_view value) {
  // Parameters after ';' are dropped and the type is compared lower-cased and trimmed. So
  // "Application/Problem+JSON; charset=utf-8" gives the subtype "problem+json" and is accepted,
  // while a bare "+json" subtype is not.
  std::string v = base::ascii_lower(value.substr(0, value.find(';')));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  if (!v.starts_with("application/")) return false;
  const std::string_view sub = std::string_view(v).substr(12);
  return sub == "json" || (sub.size() > 5 && sub.ends_with("+json"));
}

Answer too_large() { return text_answer(413, "Failed to buffer the request body: length limit exceeded"); }
Answer not_json_content() { return text_answer(415, "Expected request with `Content-Type: application/json`"); }

Decoded<LimitQuery> decode_query(std::string_view query) {
  auto q = read_query(query);
  // Query faults are always 400 with read_query's reason, never 422.
  if (!q) return std::unexpected(text_answer(400, "Failed to deserialize query string: " + q.error()));
  return *q;
}

Decoded<std::vector<Item>> decode_inventory(const std::string& text) {
  Answer rejection;
  auto body = parse_body(text, rejection);
  if (!body) return std::unexpected(rejection);
  // read_inventory checks the `items` member and each item on the value already parsed. A shape
  // fault there is 422, while syntax faults keep the status parse_body chose.
  auto items = read_inventory(*body);
  if (!items) return std::unexpected(text_answer(422, std::string(kShapeFailed) + items.error()));
  return std::move(*items);
}

// Shared by the three POST body decoders. Each passes its field table and the type name that
// appears in the fault text.
template <class R, std::size_t N>
Decoded<R> decoded(const std::string& text, const sj::Field<R> (&fields)[N], std::string_view name) {
  Answer rejection;
  auto r = read_body(text, fields, name, rejection);
  if (!r) return std::unexpected(rejection);
  return std::move(*r);
}

Decoded<DownloadedBody> decode_downloaded(const std::string& text) {
  return decoded(text, kDownloadedFields, "DownloadedBody");
}
Decoded<FailureBody> decode_failure(const std::string& text) { return decoded(text, kFailureFields, "FailureBody"); }
Decoded<KeysBody> decode_keys(const std::string& text) { return decoded(text, kKeysFields, "KeysBody"); }

}  // namespace rescue::listener

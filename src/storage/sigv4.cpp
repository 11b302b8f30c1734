/*
 * Builds signature version 4 Authorization values for the "s3" service. A request becomes
 * canonical text: method, encoded path, sorted query, lower-cased and trimmed headers, and payload
 * hash. That text's SHA-256 goes into a string to sign with the date and scope. A key derived by
 * chained HMAC-SHA256 signs the result. canonical_request, string_to_sign and authorization each
 * build on the one before.
 */
#include "storage/sigv4.hpp"

#include <algorithm>
#include <cctype>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "base/ascii.hpp"
#include "base/percent.hpp"

namespace storage::sigv4 {

namespace {

// Lower-case hex, two digits a byte, high nibble first: a 32-byte SHA-256 digest becomes 64
// characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// HMAC-SHA256 of data under key, answered as raw digest bytes rather than hex, so it can key the
// next HMAC in authorization's chain.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string trim_value(std::string_view v) {
  // Leading and trailing blanks go; inner runs of blanks become one.
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank counts only once something was kept, so leading blanks vanish and trailing ones
      // are never pushed. Example: "  a \t b  " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> canonical_headers(const Request& r) {
  std::vector<std::pair<std::string, std::string>> hs;
  for (const auto& [name, value] : r.headers) {
    hs.emplace_back(base::ascii_lower(name), trim_value(value));
  }
  // Sorted by name alone and stable, so headers sharing a name keep their given order, each on a
  // line of its own.
  std::stable_sort(hs.begin(), hs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return hs;
}

std::string scope(std::string_view amz_date, std::string_view region) {
  // The first eight characters of amz_date are its YYYYMMDD, the same date, region and service the
  // signing key is derived from.
  return std::string(amz_date.substr(0, 8)) + "/" + std::string(region) + "/s3/aws4_request";
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return hex(out, sizeof out);
}

std::string encode_path(std::string_view path) { return base::percent_encode(path, base::kUriPathUnreserved); }

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query)
    enc.emplace_back(base::percent_encode(k, base::kUriUnreserved), base::percent_encode(v, base::kUriUnreserved));
  // Pairs compare by encoded name, then by encoded value: {("b","2"),("a","1"),("a","0")} gives
  // "a=0&a=1&b=2", and an empty query gives "".
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

std::string canonical_request(const Request& r) {
  auto hs = canonical_headers(r);
  std::string out = r.method + "\n" + encode_path(r.path) + "\n" + canonical_query(r.query) + "\n";
  std::string signed_names;
  for (const auto& [name, value] : hs) {
    out += name + ":" + value + "\n";
    if (!signed_names.empty()) signed_names.push_back(';');
    signed_names += name;
  }
  // Each header line already ends in "\n", so this leaves one empty line before the ";"-joined
  // names, such as "host;x-amz-date".
  out += "\n" + signed_names + "\n" + r.payload_sha256;
  return out;
}

std::string string_to_sign(const Request& r, std::string_view amz_date, std::string_view region) {
  return "AWS4-HMAC-SHA256\n" + std::string(amz_date) + "\n" + scope(amz_date, region) + "\n" +
         sha256_hex(canonical_request(r));
}

std::string authorization(const Request& r, const Key& key, std::string_view amz_date) {
  // The key is chained: the date under "AWS4" plus the secret, then the region, the service and
  // the terminator, each keyed by the previous digest.
  std::string k = hmac("AWS4" + key.secret_access_key, amz_date.substr(0, 8));
  k = hmac(k, key.region);
  k = hmac(k, "s3");
  k = hmac(k, "aws4_request");
  std::string sig_bytes = hmac(k, string_to_sign(r, amz_date, key.region));
  std::string signature = hex(reinterpret_cast<const unsigned char*>(sig_bytes.data()), sig_bytes.size());
  std::string signed_names;
  // Rebuilt from canonical_headers, so these names and their order match the ones hashed into the
  // canonical request.
  for (const auto& [name, value] : canonical_headers(r)) {
    if (!signed_names.empty()) signed_names.push_back(';');
    signed_names += name;
  }
  return "AWS4-HMAC-SHA256 Credential=" + key.access_key_id + "/" + scope(amz_date, key.region) +
         ", SignedHeaders=" + signed_names + ", Signature=" + signature;
}

}  // namespace storage::sigv4

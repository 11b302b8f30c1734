// Request signing: the published known answers, and agreement with botocore's signer
// for keys and queries that need encoding.
#include "storage/sigv4.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace {

using storage::sigv4::Request;

constexpr const char* kAccess = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kDate = "20130524T000000Z";
constexpr const char* kHost = "examplebucket.s3.amazonaws.com";
const std::string kEmptyHash = storage::sigv4::sha256_hex("");

std::string signature_of(const std::string& authorization) {
  auto at = authorization.find("Signature=");
  return at == std::string::npos ? std::string() : authorization.substr(at + 10);
}

Request with_defaults(Request r, const std::string& body) {
  r.payload_sha256 = storage::sigv4::sha256_hex(body);
  r.headers.emplace_back("host", kHost);
  r.headers.emplace_back("x-amz-content-sha256", r.payload_sha256);
  r.headers.emplace_back("x-amz-date", kDate);
  return r;
}

struct KnownAnswer {
  const char* label;
  Request request;
  std::string body;
  const char* signature_prefix;
};

TEST(SigV4, KnownAnswers) {
  std::vector<KnownAnswer> rows = {
      {"ranged GET", {"GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, ""}, "", "f0e8bdb87c964420"},
      {"PUT with storage class",
       {"PUT",
        "/test$file.text",
        {},
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        ""},
       "Welcome to Amazon S3.",
       "98ad721746da40c6"},
      {"bucket lifecycle", {"GET", "/", {{"lifecycle", ""}}, {}, ""}, "", "fea454ca298b7da1"},
      {"bucket listing", {"GET", "/", {{"max-keys", "2"}, {"prefix", "J"}}, {}, ""}, "", "34b48302e7b5fa45"},
  };
  for (auto& row : rows) {
    Request r = with_defaults(row.request, row.body);
    std::string auth = storage::sigv4::authorization(r, {kAccess, kSecret, "us-east-1"}, kDate);
    EXPECT_EQ(signature_of(auth).substr(0, 16), row.signature_prefix) << row.label << "\n"
                                                                      << storage::sigv4::canonical_request(r);
    EXPECT_TRUE(
        auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "))
        << auth;
  }
  EXPECT_EQ(kEmptyHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SigV4, AgreesWithBotocore) {
  struct Row {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
  };
  std::vector<Row> rows = {
      {"GET", "/photos/summer holiday.jpg", {}, ""},
      {"GET", "/a+b/c?d~e", {}, ""},
      {"PUT", "/Été 2024/naïve café.txt", {}, "some body"},
      {"GET", "/x/../y", {}, ""},
      {"GET", "/a//b", {}, ""},
      {"GET", "/", {{"list-type", "2"}, {"prefix", "Été /a+b?~"}, {"delimiter", "/"}}, ""},
      {"GET", "/", {{"list-type", "2"}, {"prefix", "p/"}, {"continuation-token", "1/abc+def=="}}, ""},
      {"POST", "/big file", {{"uploads", ""}}, ""},
      {"PUT", "/big file", {{"partNumber", "2"}, {"uploadId", "Zx+/=9"}}, "part"},
  };
  nlohmann::json cases = {{"access_key", kAccess}, {"secret_key", kSecret}, {"region", "eu-west-3"}, {"host", kHost}};
  cases["requests"] = nlohmann::json::array();
  for (const Row& row : rows) {
    nlohmann::json q = nlohmann::json::array();
    for (const auto& [k, v] : row.query) q.push_back({k, v});
    cases["requests"].push_back({{"method", row.method}, {"path", row.path}, {"query", q}, {"body", row.body}});
  }
  testing_support::TempDir dir;
  std::string input = testing_support::write_file(dir / "cases.json", cases.dump());
  int status = 0;
  std::string out = testing_support::run_capture(
      "/usr/bin/python3 " + std::string(std::getenv("OVK_SOURCE_DIR")) + "/tests/storage/botocore_sign.py < " + input,
      &status);
  ASSERT_EQ(status, 0) << out;
  auto expected = nlohmann::json::parse(out);
  ASSERT_EQ(expected.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Request r{rows[i].method, rows[i].path, rows[i].query, {}, ""};
    r = with_defaults(r, rows[i].body);
    EXPECT_EQ(storage::sigv4::authorization(r, {kAccess, kSecret, "eu-west-3"}, kDate), expected[i].get<std::string>())
        << rows[i].path << "\n"
        << storage::sigv4::canonical_request(r);
  }
}

}  // namespace

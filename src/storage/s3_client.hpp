#pragma once
// S3-compatible object storage: ListObjectsV2, HEAD, ranged GET, PUT and multipart
// uploads, every request signed with our own signature-version-4 code (or unsigned
// when no access key is set), the payload hash always sent.
#include <functional>
#include <memory>
#include <string>

#include "storage/client.hpp"
#include "storage/curl_session.hpp"
#include "storage/endpoint.hpp"
#include "storage/http.hpp"
#include "storage/s3_listing.hpp"
#include "storage/settings.hpp"

namespace storage {

class S3Client final : public Client, public std::enable_shared_from_this<S3Client> {
 public:
  static Result<std::shared_ptr<S3Client>> create(const S3Settings& settings);

  Result<Metadata> stat(std::string_view path) override;
  Result<std::vector<Entry>> list(std::string_view folder, bool recursive) override;
  // A key longer than the service stores (1024 bytes) fails the listing.
  base::Status each_entry(std::string_view folder, bool recursive,
                          const std::function<base::Status(Entry&&)>& take) override;
  Result<std::string> read(std::string_view path, std::uint64_t start, std::uint64_t end) override;
  [[nodiscard]] bool reads_conditionally(const Metadata& seen) const override;
  Result<std::string> read_unchanged(std::string_view path, std::uint64_t start, std::uint64_t end,
                                     const Metadata& seen) override;
  std::optional<Opening> open_ranged(std::string_view path, std::uint64_t end) override;
  Result<std::unique_ptr<Writer>> writer(std::string_view path) override;
  // Completes only while the name is free (s3_writer.hpp).
  Result<std::unique_ptr<Writer>> fresh_writer(std::string_view path) override;
  base::Status make_folder(std::string_view path) override;
  base::Status remove(std::string_view path) override;
  base::Status remove_all(std::string_view folder) override;

  struct Call {
    std::string method = "GET";
    std::string key;  // the full object key (root included); empty for the bucket itself
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view body;
    bool has_body = false;
    std::uint64_t skip = 0;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();
    long timeout_ms = 0;
  };
  // Sends one signed request; answers any status.
  Result<HttpResponse> send(const Call& call);
  // "<object>: <the service's message> (HTTP <status>, <code>)".
  [[nodiscard]] base::Error failure(std::string_view object, const HttpResponse& response) const;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] std::uint64_t part_size() const { return part_size_; }

  S3Client() = default;

 private:
  // Every page of a ListObjectsV2 walk of `prefix`, in order.
  base::Status each_page(const std::string& prefix, bool recursive, const std::function<base::Status(ListPage&)>& take);
  base::Status delete_key(const std::string& key);
  // A ranged GET, conditional on `seen` when given.
  Result<std::string> ranged_read(std::string_view path, std::uint64_t start, std::uint64_t end, const Metadata* seen);

  Endpoint endpoint_;
  bool path_style_ = true;
  std::string bucket_;
  std::string region_;
  std::string access_key_id_;
  std::string secret_;
  std::string root_;
  std::uint64_t part_size_ = 8 << 20;
  Transport transport_;
  CurlPool pool_;
};

}  // namespace storage

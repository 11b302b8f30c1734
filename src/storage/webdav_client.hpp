#pragma once
// WebDAV: PROPFIND (depth 1 for a folder, 0 for one path; deeper walks go level by
// level), ranged GET, MKCOL, DELETE, and uploads to a temporary name moved into place.
#include <memory>
#include <string>

#include "storage/client.hpp"
#include "storage/curl_session.hpp"
#include "storage/endpoint.hpp"
#include "storage/http.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/settings.hpp"

namespace storage {

class WebdavClient final : public Client, public std::enable_shared_from_this<WebdavClient> {
 public:
  static Result<std::shared_ptr<WebdavClient>> create(const WebdavSettings& settings);

  Result<Metadata> stat(std::string_view path) override;
  Result<std::vector<Entry>> list(std::string_view folder, bool recursive) override;
  base::Status each_entry(std::string_view folder, bool recursive,
                          const std::function<base::Status(Entry&&)>& take) override;
  // A HEAD: the validators a GET's answer carries, which PROPFIND need not report alike.
  std::optional<Result<Metadata>> head(std::string_view path) override;
  Result<std::string> read(std::string_view path, std::uint64_t start, std::uint64_t end) override;
  [[nodiscard]] bool reads_conditionally(const Metadata& seen) const override;
  Result<std::string> read_unchanged(std::string_view path, std::uint64_t start, std::uint64_t end,
                                     const Metadata& seen) override;
  std::optional<Opening> open_ranged(std::string_view path, std::uint64_t end) override;
  Result<std::unique_ptr<Writer>> writer(std::string_view path) override;
  Result<std::unique_ptr<Writer>> fresh_writer(std::string_view path) override;
  // A fresh writer's move is sent with "Overwrite: F".
  [[nodiscard]] bool refuses_taken_names() const override { return true; }
  base::Status make_folder(std::string_view path) override;
  base::Status remove(std::string_view path) override;
  base::Status remove_all(std::string_view folder) override;
  Result<std::size_t> count_members(std::string_view folder) override;
  Result<bool> remove_unchanged(std::string_view path, const std::string& etag) override;
  Result<bool> remove_if_empty(std::string_view folder) override;

  // The request URL of a path inside the root, and its encoded path part.
  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] std::string encoded_path(std::string_view path) const;
  Result<HttpResponse> send(HttpRequest request);
  // "<path>: <reason> (HTTP <status>)"; a refused login names the server, "<host>:<port>",
  // the one that refused it, not the path that was asked for.
  [[nodiscard]] base::Error failure(std::string_view path, const HttpResponse& response) const;
  // The server as messages name it: "<host>:<port>", the scheme's port when none is written.
  [[nodiscard]] std::string server() const;

  WebdavClient() = default;

 private:
  // A folder's members as one PROPFIND counts them, and the tag it gives the folder itself.
  struct Members {
    std::size_t members = 0;
    std::string etag;
  };
  Result<Members> members_of(std::string_view folder);
  Result<bool> remove_if(const std::string& path, std::vector<std::string> conditions);
  Result<std::vector<Entry>> list_one(const std::string& folder, const ListingClock& clock);
  Result<std::unique_ptr<Writer>> make_writer(std::string_view path, bool replaces);
  // A ranged GET, conditional on `seen` when given.
  Result<std::string> ranged_read(std::string_view path, std::uint64_t start, std::uint64_t end, const Metadata* seen);

  Endpoint endpoint_;
  std::string base_;  // decoded absolute path of the root, ending in "/"
  std::string user_;
  std::string password_;
  Transport transport_;
  CurlPool pool_;
};

}  // namespace storage

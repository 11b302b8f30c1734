#pragma once
// FTP with explicit TLS (AUTH TLS on the given port) required on the control and the
// data channel; a server that cannot speak TLS is refused before the user name is sent.
// Listings by MLSD, or LIST in the Unix form when the server has no MLSD; uploads go to a
// temporary name and are renamed into place on close.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "storage/client.hpp"
#include "storage/curl_session.hpp"
#include "storage/endpoint.hpp"
#include "storage/ftp_listing.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/settings.hpp"
#include "storage/upload_stream.hpp"

namespace storage {

class FtpClient final : public Client, public std::enable_shared_from_this<FtpClient> {
 public:
  static Result<std::shared_ptr<FtpClient>> create(const FtpSettings& settings);

  Result<Metadata> stat(std::string_view path) override;
  Result<std::vector<Entry>> list(std::string_view folder, bool recursive) override;
  base::Status each_entry(std::string_view folder, bool recursive,
                          const std::function<base::Status(Entry&&)>& take) override;
  Result<std::string> read(std::string_view path, std::uint64_t start, std::uint64_t end) override;
  // One RETR from the start; the connection is pooled again once the file ended.
  Result<std::unique_ptr<ByteStream>> stream(std::string_view path) override;
  Result<std::unique_ptr<Writer>> writer(std::string_view path) override;
  // The name is looked at right before the rename that gives it, and a taken one fails
  // with "<path>: File already exists": FTP's rename replaces, so a file put there in the
  // one round trip between the two would still be replaced.
  Result<std::unique_ptr<Writer>> fresh_writer(std::string_view path) override;
  base::Status make_folder(std::string_view path) override;
  base::Status remove(std::string_view path) override;
  base::Status remove_all(std::string_view folder) override;

  // A file has the name `path`, as SIZE and MDTM tell on the control connection (no
  // listing: a folder of many files pays the same). A server without SIZE says nothing.
  Result<bool> file_there(const std::string& path);
  // Runs raw commands inside `folder` (after changing into it).
  base::Status commands(const std::string& folder, const std::vector<std::string>& lines);
  // Uploads a pulled body to `path`; a failure names `shown` (the file the user asked
  // for, where `path` is its hidden temporary).
  base::Status store(const std::string& path, const std::string& shown, const UploadStream::Pull& pull);

  FtpClient() = default;

 private:
  struct Outcome {
    CURLcode code = CURLE_OK;
    long reply = 0;  // the last FTP reply code
    std::string error;
  };
  [[nodiscard]] std::string url(std::string_view path) const;
  // A file's size and date by SIZE and MDTM on the control connection, which needs no
  // listing and no data connection; nothing where the server does not give a file's
  // size there (a folder, a missing name, no SIZE), which the parent's listing decides.
  Result<std::optional<Metadata>> stat_file(const std::string& path);
  Result<std::vector<FtpItem>> list_items(const std::string& folder, const ListingClock& clock);
  // A pooled handle set up for one request on `path`: its URL, the login and TLS rules.
  Result<CurlPool::Lease> prepare(std::string_view path);
  // Performs the request; a handle that failed is not pooled again.
  Outcome run(CurlPool::Lease& lease);
  [[nodiscard]] base::Error failure(std::string_view path, const Outcome& outcome) const;

  Endpoint endpoint_;
  std::string root_url_;  // encoded path of the root inside the URL, "" or ending in "/"
  std::string user_;
  std::string password_;
  Transport transport_;
  CurlPool pool_;
  std::atomic<bool> no_mlsd_{false};
};

}  // namespace storage

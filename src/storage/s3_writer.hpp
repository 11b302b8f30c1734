#pragma once
// An object written to S3: held in memory up to one part, sent with one PUT when it is
// closed below the part size, else as a multipart upload that close() completes and
// abort() (or dropping the writer) aborts, so no object appears.
#include <memory>
#include <string>
#include <vector>

#include "storage/client.hpp"

namespace storage {

class S3Client;

class S3Writer final : public Writer {
 public:
  S3Writer(std::shared_ptr<S3Client> client, std::string key, std::string path);
  ~S3Writer() override;

  base::Status write(std::span<const char> bytes) override;
  base::Status close() override;
  base::Status abort() override;

 private:
  base::Status start_upload();
  base::Status send_part(std::string_view bytes);

  std::shared_ptr<S3Client> client_;
  std::string key_;
  std::string path_;  // as the caller named it, for messages
  std::string buffer_;
  std::string upload_id_;
  std::vector<std::string> etags_;
  bool finished_ = false;
};

}  // namespace storage

#pragma once
// An object written to S3: held in memory up to one part, sent with one PUT when it is
// closed below the part size, else as a multipart upload that close() completes and
// abort() (or dropping the writer) aborts, so no object appears. A fresh writer (the name
// was seen free) completes only while no object has the name: its last request carries
// "If-None-Match: *", and a service that answers 501 to that gets a HEAD right before a
// plain last request instead. A taken name fails with "<path>: File already exists".
#include <memory>
#include <string>
#include <vector>

#include "storage/client.hpp"
#include "storage/s3_client.hpp"

namespace storage {

class S3Client;

class S3Writer final : public Writer {
 public:
  S3Writer(std::shared_ptr<S3Client> client, std::string key, std::string path, bool fresh = false);
  ~S3Writer() override;

  base::Status write(std::span<const char> bytes) override;
  base::Status close() override;
  base::Status abort() override;

 private:
  base::Status start_upload();
  base::Status send_part(std::string_view bytes);
  // The request that makes the object appear, sent on condition that the name is free
  // for a fresh writer.
  base::Status finish(S3Client::Call call);
  // The object is there after an answer that says so.
  base::Status answered(const HttpResponse& response);

  std::shared_ptr<S3Client> client_;
  std::string key_;
  std::string path_;  // as the caller named it, for messages
  std::string buffer_;
  std::string upload_id_;
  std::vector<std::string> etags_;
  bool finished_ = false;
  // The MD5 of a single-part upload's bytes, checked against the tag the service answers.
  std::string sent_md5_;
  bool fresh_ = false;
};

}  // namespace storage

/*
 * Implements S3Writer. write() buffers bytes, and for each full part it holds it starts a
 * multipart upload if none exists and sends that part. close() sends a lone PUT when no upload was
 * started; otherwise it sends the remainder as a last part and posts the part list. Both final
 * requests pass through finish(), which applies the fresh-name condition, and answered(), which
 * marks the writer finished and checks a single-part tag against the MD5 of the bytes sent.
 * abort() drops the buffer and deletes a started upload; the destructor calls it while the writer
 * is unfinished.
 */
#include "storage/s3_writer.hpp"

#include <openssl/evp.h>

#include "base/ascii.hpp"
#include "storage/s3_client.hpp"
#include "storage/xml.hpp"

namespace storage {

namespace {

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The MD5 of `bytes` in lower-case hex.
std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A digest failure gives an empty string, which stored_other_bytes takes as nothing to check.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// A single-part object's ETag is the MD5 of the bytes the service stored, unless it is
// encrypted with a key the service manages or the caller gave (then the tag is another
// value): a plain tag that differs from the MD5 of what was sent shows other bytes kept.
bool stored_other_bytes(const HttpResponse& r, std::string_view sent_md5) {
  auto tag = r.header("etag");
  if (!tag || sent_md5.empty()) return false;
  // An encryption header other than AES256 (case ignored), or a customer-key algorithm, means the
  // tag is not an MD5, so nothing is compared.
  if (auto sse = r.header("x-amz-server-side-encryption"); sse && base::ascii_lower(*sse) != "aes256") return false;
  if (r.header("x-amz-server-side-encryption-customer-algorithm")) return false;
  std::string_view t = *tag;
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  // A multipart tag, such as one ending in "-3", is not 32 hex digits and is never compared.
  if (t.size() != 32 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
  return base::ascii_lower(t) != sent_md5;
}

}  // namespace

S3Writer::S3Writer(std::shared_ptr<S3Client> client, std::string key, std::string path, bool fresh)
    : client_(std::move(client)), key_(std::move(key)), path_(std::move(path)), fresh_(fresh) {}

base::Status S3Writer::finish(S3Client::Call call) {
  const auto taken = [&] { return base::fail(path_ + ": File already exists"); };
  if (fresh_) {
    // The condition goes on a copy, so the plain call stays ready for the 501 fallback below.
    S3Client::Call conditional = call;
    conditional.headers.emplace_back("if-none-match", "*");
    auto r = client_->send(conditional);
    if (!r) return base::fail(r.error());
    // 412: an object has the name; 409: another conditional write of it is under way.
    if (r->status == 412 || r->status == 409) return taken();
    // Any other status, success or failure, is the final answer of the conditional request.
    if (r->status != 501) return answered(*r);
    // A service without conditional writes: the name is looked at right before.
    auto there = client_->stat(path_);
    // Any successful stat counts as the name taken, and any error other than not-found fails the
    // write.
    if (there) return taken();
    if (!there.error().is(base::ErrorKind::not_found)) return base::fail(there.error());
  }
  auto r = client_->send(call);
  if (!r) return base::fail(r.error());
  return answered(*r);
}

base::Status S3Writer::answered(const HttpResponse& r) {
  // The service may answer 200 and still report an error in the body.
  if (r.status != 200 || r.body.find("<Error>") != std::string::npos) return base::fail(client_->failure(path_, r));
  // finished_ is set before the tag check, so a mismatch failure still counts as a written object:
  // the destructor will not abort it, and a later close() fails as already finished.
  finished_ = true;
  // A single-part upload's tag shows whether the service kept the bytes that were sent.
  if (stored_other_bytes(r, sent_md5_)) return base::fail(path_ + ": the service stored other bytes than were sent");
  return {};
}

S3Writer::~S3Writer() {
  // The destructor cannot report errors, so the abort's status is dropped.
  if (!finished_) (void)abort();
}

base::Status S3Writer::start_upload() {
  S3Client::Call call;
  call.method = "POST";
  call.key = key_;
  call.query = {{"uploads", ""}};
  call.has_body = true;
  auto r = client_->send(call);
  if (!r) return base::fail(r.error());
  if (r->status != 200) return base::fail(client_->failure(path_, *r));
  XmlHandler h;
  h.end = [&](XmlName n, std::string_view text) {
    if (n.local == "UploadId") upload_id_ = text;
  };
  if (auto s = parse_xml(r->body, h); !s) return s;
  // An answer with no UploadId, or an empty one, fails here instead of sending parts without an
  // id.
  if (upload_id_.empty()) return base::fail(path_ + ": the service started no upload");
  return {};
}

base::Status S3Writer::send_part(std::string_view bytes) {
  S3Client::Call call;
  call.method = "PUT";
  call.key = key_;
  // Part numbers start at 1 and follow the count of tags kept. A part whose send failed adds no
  // tag, so the next attempt reuses its number.
  call.query = {{"partNumber", std::to_string(etags_.size() + 1)}, {"uploadId", upload_id_}};
  call.body = bytes;
  call.has_body = true;
  auto r = client_->send(call);
  if (!r) return base::fail(r.error());
  if (r->status != 200) return base::fail(client_->failure(path_, *r));
  auto etag = r->header("etag");
  if (!etag) return base::fail(path_ + ": the service gave no tag for an uploaded part");
  // Tags are kept as the service gave them, quotes included, and are echoed in the completion
  // body.
  etags_.emplace_back(*etag);
  return {};
}

base::Status S3Writer::write(std::span<const char> bytes) {
  if (finished_) return base::fail(path_ + ": the upload is already finished");
  buffer_.append(bytes.data(), bytes.size());
  const std::uint64_t part = client_->part_size();
  // Example: with 8 MiB parts, writing 20 MiB at once sends two 8 MiB parts and keeps 4 MiB
  // buffered. An upload starts only once a full part is held, so smaller objects never open one.
  while (buffer_.size() >= part) {
    if (upload_id_.empty())
      if (auto s = start_upload(); !s) return s;
    if (auto s = send_part(std::string_view(buffer_).substr(0, part)); !s) return s;
    // The bytes are erased only after a successful send, so a failed part stays buffered.
    buffer_.erase(0, part);
  }
  return {};
}

base::Status S3Writer::close() {
  if (finished_) return base::fail(path_ + ": the upload is already finished");
  if (upload_id_.empty()) {
    S3Client::Call call;
    call.method = "PUT";
    call.key = key_;
    call.body = buffer_;
    call.has_body = true;
    // sent_md5_ is set only here, so a multipart completion is never compared with a digest.
    sent_md5_ = md5_hex(buffer_);
    auto put = finish(std::move(call));
    // On failure the buffer is kept.
    if (put) buffer_.clear();
    return put;
  }
  // The last part may be shorter than part_size.
  if (!buffer_.empty()) {
    if (auto s = send_part(buffer_); !s) return s;
    buffer_.clear();
  }
  // Parts are listed in the order they were sent, with the numbers send_part gave them.
  std::string body = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < etags_.size(); ++i)
    body +=
        "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + xml_escape(etags_[i]) + "</ETag></Part>";
  body += "</CompleteMultipartUpload>";
  S3Client::Call call;
  call.method = "POST";
  call.key = key_;
  call.query = {{"uploadId", upload_id_}};
  call.headers = {{"content-type", "application/xml"}};
  call.body = body;
  call.has_body = true;
  return finish(std::move(call));
}

base::Status S3Writer::abort() {
  if (finished_) return {};
  // finished_ is set first, so a second abort() or the destructor sends nothing more, even when
  // the DELETE below fails.
  finished_ = true;
  buffer_.clear();
  if (upload_id_.empty()) return {};
  S3Client::Call call;
  call.method = "DELETE";
  call.key = key_;
  call.query = {{"uploadId", upload_id_}};
  auto r = client_->send(call);
  if (!r) return base::fail(r.error());
  // Both 204 and 200 count as aborted.
  if (r->status != 204 && r->status != 200) return base::fail(client_->failure(path_, *r));
  return {};
}

}  // namespace storage

// Method 8: raw deflate through zlib.
#include <zlib.h>

#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"

namespace archive {
namespace {

// Inflates a raw deflate stream pulled from the compressed source, returning whatever one pass
// produces into the caller's span.
class DeflateDecoder final : public Decoder {
 public:
  explicit DeflateDecoder(CompressedSource& source) : source_(source) {}
  ~DeflateDecoder() override {
    if (ready_) ::inflateEnd(&z_);
  }
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  Result<void> init() {
    // Negative window bits select raw deflate, with no zlib header or checksum around the data.
    if (::inflateInit2(&z_, -MAX_WBITS) != Z_OK) return base::fail(invalid_zip("deflate: cannot start the decoder"));
    ready_ = true;
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // Once the stream has ended, every later read answers 0.
    while (!ended_ && !out.empty()) {
      const auto in = source_.peek();
      if (!in) return base::fail(in.error());
      z_.next_in = const_cast<Bytef*>(in->data());
      z_.avail_in = static_cast<uInt>(in->size());
      z_.next_out = out.data();
      // Capped at 1 GiB so the count fits zlib's uInt.
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      // Only what inflate consumed is taken from the source.
      source_.consume(in->size() - z_.avail_in);
      const std::size_t produced = static_cast<std::size_t>(z_.next_out - out.data());
      // Z_BUF_ERROR with empty input means no progress was possible because the data ran out; with
      // input left it only means no progress on that pass, and the loop retries.
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR && in->empty()) {
        return base::fail(invalid_zip("deflate: compressed data ends early"));
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return base::fail(invalid_zip(std::string("deflate: ") + (z_.msg ? z_.msg : "corrupt data")));
      }
      // A pass that produced nothing loops to fetch more input.
      if (produced > 0) return produced;
    }
    return 0;
  }

 private:
  CompressedSource& source_;
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate_decoder(CompressedSource& source) {
  auto d = std::make_unique<DeflateDecoder>(source);
  if (auto ok = d->init(); !ok) return base::fail(ok.error());
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace archive

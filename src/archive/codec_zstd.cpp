// Method 93: Zstandard through libzstd; the entry may hold several frames back to back.
#include <zstd.h>
#include <zstd_errors.h>

#include <bit>

#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"

namespace archive {
namespace {

class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(CompressedSource& source) : source_(source), ctx_(::ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ::ZSTD_freeDCtx(ctx_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  // The window a frame may ask for is held to the decoders' one memory limit.
  [[nodiscard]] bool ok() const {
    constexpr int kWindowLog = std::bit_width(kDecoderMemoryLimit) - 1;
    return ctx_ != nullptr && !::ZSTD_isError(::ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kWindowLog));
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      const auto in = source_.peek();
      if (!in) return base::fail(in.error());
      if (in->empty()) {
        if (frame_done_) return 0;
        return base::fail(invalid_zip("Zstandard: compressed data ends early"));
      }
      ZSTD_inBuffer ib{in->data(), in->size(), 0};
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      const std::size_t rc = ::ZSTD_decompressStream(ctx_, &ob, &ib);
      source_.consume(ib.pos);
      if (::ZSTD_isError(rc)) {
        if (::ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
          return base::fail(over_memory_limit("Zstandard"));
        }
        return base::fail(invalid_zip(std::string("Zstandard: ") + ::ZSTD_getErrorName(rc)));
      }
      frame_done_ = rc == 0;
      if (ob.pos > 0) return ob.pos;
    }
    return 0;
  }

 private:
  CompressedSource& source_;
  ZSTD_DCtx* ctx_;
  bool frame_done_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_zstd_decoder(CompressedSource& source) {
  auto d = std::make_unique<ZstdDecoder>(source);
  if (!d->ok()) return base::fail(invalid_zip("Zstandard: cannot start the decoder"));
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace archive

// Method 93: Zstandard through libzstd; the entry may hold several frames back to back.
// The library is opened the first time an entry needs it, not at every start.
#include <zstd.h>
#include <zstd_errors.h>

#include <bit>

#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"
#include "base/shared_module.hpp"

namespace archive {
namespace {

struct ZstdApi {
  decltype(&::ZSTD_createDCtx) create;
  decltype(&::ZSTD_freeDCtx) free;
  decltype(&::ZSTD_DCtx_setParameter) set_parameter;
  decltype(&::ZSTD_decompressStream) decompress_stream;
  decltype(&::ZSTD_isError) is_error;
  decltype(&::ZSTD_getErrorCode) error_code;
  decltype(&::ZSTD_getErrorName) error_name;
};

Result<ZstdApi> open_zstd() {
  auto lib = base::SharedModule::open("libzstd.so.1");
  if (!lib) return base::fail(lib.error());
  ZstdApi api{};
  std::string error;
  if (!lib->bind("ZSTD_createDCtx", api.create, error) || !lib->bind("ZSTD_freeDCtx", api.free, error) ||
      !lib->bind("ZSTD_DCtx_setParameter", api.set_parameter, error) ||
      !lib->bind("ZSTD_decompressStream", api.decompress_stream, error) ||
      !lib->bind("ZSTD_isError", api.is_error, error) || !lib->bind("ZSTD_getErrorCode", api.error_code, error) ||
      !lib->bind("ZSTD_getErrorName", api.error_name, error)) {
    return base::fail(error);
  }
  return api;
}

// As with any function-local static, open_zstd runs once. A failed load is remembered and returned
// to every later caller.
const Result<ZstdApi>& zstd_api() {
  static const Result<ZstdApi> loaded = open_zstd();
  return loaded;
}

class ZstdDecoder final : public Decoder {
 public:
  // create may return null; ok() checks for that before the factory hands the decoder out.
  explicit ZstdDecoder(CompressedSource& source) : source_(source), ctx_(zstd_api()->create()) {}
  ~ZstdDecoder() override { zstd_api()->free(ctx_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  // The window a frame may ask for is held to the decoders' one memory limit.
  [[nodiscard]] bool ok() const {
    // bit_width of the 2 GiB limit is 32, so the log is 31 and the largest window accepted is 2
    // GiB, the limit itself.
    constexpr int kWindowLog = std::bit_width(kDecoderMemoryLimit) - 1;
    return ctx_ != nullptr && !zstd_api()->is_error(zstd_api()->set_parameter(ctx_, ZSTD_d_windowLogMax, kWindowLog));
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      const auto in = source_.peek();
      if (!in) return base::fail(in.error());
      // An exhausted source is a clean end only right after a frame finished. An empty entry,
      // which has no frame at all, is reported as cut short.
      if (in->empty()) {
        if (frame_done_) return 0;
        return base::fail(invalid_zip("Zstandard: compressed data ends early"));
      }
      ZSTD_inBuffer ib{in->data(), in->size(), 0};
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      const std::size_t rc = zstd_api()->decompress_stream(ctx_, &ob, &ib);
      source_.consume(ib.pos);
      if (zstd_api()->is_error(rc)) {
        // A frame whose window exceeds the cap set in ok() is reported as a memory limit, not as
        // corruption.
        if (zstd_api()->error_code(rc) == ZSTD_error_frameParameter_windowTooLarge) {
          return base::fail(over_memory_limit("Zstandard"));
        }
        return base::fail(invalid_zip(std::string("Zstandard: ") + zstd_api()->error_name(rc)));
      }
      // A return of 0 means the current frame is fully decoded and flushed. Any following frame is
      // handled by later passes, which clear the flag again until that frame ends too.
      frame_done_ = rc == 0;
      // Returns as soon as any output exists; a pass that only consumed input loops for more.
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
  if (!zstd_api()) return base::fail("Zstandard: " + zstd_api().error());
  auto d = std::make_unique<ZstdDecoder>(source);
  if (!d->ok()) return base::fail(invalid_zip("Zstandard: cannot start the decoder"));
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace archive

// Method 12: bzip2 through libbz2 (concatenated streams are read one after another).
// Its blocks are at most 900 kB, so a stream never needs more than a few megabytes.
// The library is opened the first time an entry needs it, not at every start.
#include <bzlib.h>

#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"
#include "base/shared_module.hpp"

namespace archive {
namespace {

// The entry points are bound from the shared library at run time instead of being linked.
struct Bzip2Api {
  decltype(&::BZ2_bzDecompressInit) init;
  decltype(&::BZ2_bzDecompress) decompress;
  decltype(&::BZ2_bzDecompressEnd) end;
};

Result<Bzip2Api> open_bzip2() {
  auto lib = base::SharedModule::open("libbz2.so.1.0");
  if (!lib) return base::fail(lib.error());
  Bzip2Api api{};
  std::string error;
  if (!lib->bind("BZ2_bzDecompressInit", api.init, error) || !lib->bind("BZ2_bzDecompress", api.decompress, error) ||
      !lib->bind("BZ2_bzDecompressEnd", api.end, error)) {
    return base::fail(error);
  }
  return api;
}

// Loaded on first use; a failed load is kept as well, so each later call sees the same error and
// the library is not opened again.
const Result<Bzip2Api>& bzip2_api() {
  static const Result<Bzip2Api> loaded = open_bzip2();
  return loaded;
}

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(CompressedSource& source) : source_(source) {}
  ~Bzip2Decoder() override { end(); }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  // Clears the stream and opens a decoder. It is called for the first stream and again for each
  // concatenated stream after the previous one ended.
  Result<void> start() {
    bz_ = bz_stream{};
    if (bzip2_api()->init(&bz_, 0, 0) != BZ_OK) return base::fail(invalid_zip("bzip2: cannot start the decoder"));
    ready_ = true;
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      const auto in = source_.peek();
      if (!in) return base::fail(in.error());
      // Not ready means the last stream ended: empty input then ends the entry, and more input
      // starts another stream.
      if (!ready_) {
        if (in->empty()) return 0;  // every stream ended cleanly
        if (auto ok = start(); !ok) return base::fail(ok.error());
      }
      bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in->data()));
      bz_.avail_in = static_cast<unsigned>(in->size());
      bz_.next_out = reinterpret_cast<char*>(out.data());
      // Capped at 1 GiB so the count fits bzip2's unsigned field.
      bz_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
      const int rc = bzip2_api()->decompress(&bz_);
      // Only the bytes bzip2 took are consumed; the rest stay for the next call.
      source_.consume(in->size() - bz_.avail_in);
      const std::size_t produced = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(bz_.next_out) - out.data());
      // A stream end frees the decoder for the next stream. Any other code except BZ_OK is corrupt
      // data, and no output from empty input means the data stopped mid-stream.
      if (rc == BZ_STREAM_END) {
        end();
      } else if (rc != BZ_OK) {
        return base::fail(invalid_zip("bzip2: corrupt data"));
      } else if (produced == 0 && in->empty()) {
        return base::fail(invalid_zip("bzip2: compressed data ends early"));
      }
      // After a stream end, or a call that produced nothing, the loop goes round again, so a read
      // answers 0 only at the real end or for an empty span.
      if (produced > 0) return produced;
    }
    return 0;
  }

 private:
  void end() {
    if (ready_) bzip2_api()->end(&bz_);
    ready_ = false;
  }

  CompressedSource& source_;
  bz_stream bz_{};
  bool ready_ = false;
};

}  // namespace

// When libbz2 cannot be opened, this fails with the load error before any decoder is made.
Result<std::unique_ptr<Decoder>> make_bzip2_decoder(CompressedSource& source) {
  if (!bzip2_api()) return base::fail("bzip2: " + bzip2_api().error());
  auto d = std::make_unique<Bzip2Decoder>(source);
  if (auto ok = d->start(); !ok) return base::fail(ok.error());
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace archive

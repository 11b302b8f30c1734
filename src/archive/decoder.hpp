#pragma once
// One decompressor per zip compression method, all behind the same pull interface.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archive/compressed_source.hpp"
#include "archive/zip_directory.hpp"
#include "base/result.hpp"

namespace archive {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Fills `out` with as many decompressed bytes as it can (at least one unless the
  // stream ended); 0 means the compressed stream is complete.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// The methods the reader decodes.
enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
  kPpmd = 98,
};

[[nodiscard]] constexpr bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
    case kPpmd:
      return true;
    default:
      return false;
  }
}

// The most memory any one decoder may take for its dictionary, window or model, whatever
// the stream's header asks for: a few hundred bytes of header must not claim gigabytes.
inline constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{2} << 30;

// "unsupported Zip archive: <codec>: the stream needs more than 2048 MiB of memory".
[[nodiscard]] std::string over_memory_limit(std::string_view codec);

// A decoder for `record`'s method reading from `source`; `source` outlives the decoder.
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_decoder(const CentralRecord& record, CompressedSource& source);

// Factories of the individual codecs.
[[nodiscard]] std::unique_ptr<Decoder> make_stored_decoder(CompressedSource& source);
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_deflate_decoder(CompressedSource& source);
[[nodiscard]] std::unique_ptr<Decoder> make_deflate64_decoder(CompressedSource& source, bool deflate64 = true);
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_bzip2_decoder(CompressedSource& source);
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_lzma_decoder(CompressedSource& source, std::uint64_t size);
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_xz_decoder(CompressedSource& source);
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_zstd_decoder(CompressedSource& source);
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_ppmd_decoder(CompressedSource& source, const CentralRecord& record);

}  // namespace archive

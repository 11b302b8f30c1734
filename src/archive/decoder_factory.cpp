/*
 * Picks a decoder by the central record's method and builds the message shared by all memory-limit
 * failures. LZMA gets the uncompressed size so its raw stream knows where to stop, and PPMd gets
 * the whole record to rebuild a local header from it. The other methods need only the source.
 */
#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"

namespace archive {

std::string over_memory_limit(std::string_view codec) {
  // kDecoderMemoryLimit >> 20 gives 2048 for the 2 GiB limit.
  return unsupported_zip(std::string(codec) + ": the stream needs more than " +
                         std::to_string(kDecoderMemoryLimit >> 20) + " MiB of memory");
}

Result<std::unique_ptr<Decoder>> make_decoder(const CentralRecord& record, CompressedSource& source) {
  switch (record.method) {
    case kStored:
      return make_stored_decoder(source);
    case kDeflate:
      return make_deflate_decoder(source);
    case kDeflate64:
      return make_deflate64_decoder(source);
    case kBzip2:
      return make_bzip2_decoder(source);
    case kLzma:
      return make_lzma_decoder(source, record.size);
    case kZstd:
      return make_zstd_decoder(source);
    case kXz:
      return make_xz_decoder(source);
    case kPpmd:
      return make_ppmd_decoder(source, record);
    default:
      // Unlisted methods fail here rather than later, before any byte of the entry is read.
      return base::fail(method_not_supported(record.method));
  }
}

}  // namespace archive

// Method 14 (LZMA1 after the zip LZMA header) and method 95 (an XZ stream), both through
// liblzma, which is opened the first time an entry needs it, not at every start.
#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"
#include "archive/zip_fields.hpp"
#include "base/shared_module.hpp"

namespace archive {
namespace {

// Function pointers resolved from liblzma at run time, one for each liblzma call this file makes;
// the code reaches them only through lzma_api().
struct LzmaApi {
  decltype(&::lzma_end) end;
  decltype(&::lzma_code) code;
  decltype(&::lzma_properties_decode) properties_decode;
  decltype(&::lzma_raw_decoder_memusage) raw_decoder_memusage;
  decltype(&::lzma_raw_decoder) raw_decoder;
  decltype(&::lzma_stream_decoder) stream_decoder;
};

// Opens the library and binds each entry point in turn. The first bind that fails ends the chain,
// and its message becomes the whole result, so a partly bound table is never returned.
Result<LzmaApi> open_lzma() {
  auto lib = base::SharedModule::open("liblzma.so.5");
  if (!lib) return base::fail(lib.error());
  LzmaApi api{};
  std::string error;
  if (!lib->bind("lzma_end", api.end, error) || !lib->bind("lzma_code", api.code, error) ||
      !lib->bind("lzma_properties_decode", api.properties_decode, error) ||
      !lib->bind("lzma_raw_decoder_memusage", api.raw_decoder_memusage, error) ||
      !lib->bind("lzma_raw_decoder", api.raw_decoder, error) ||
      !lib->bind("lzma_stream_decoder", api.stream_decoder, error)) {
    return base::fail(error);
  }
  return api;
}

const Result<LzmaApi>& lzma_api() {
  // The function-local static runs open_lzma once, on the first call. A failure is kept as well,
  // so every later entry gets the same error and no second load is attempted.
  static const Result<LzmaApi> loaded = open_lzma();
  return loaded;
}

class LzmaStreamDecoder final : public Decoder {
 public:
  LzmaStreamDecoder(CompressedSource& source, const char* what) : source_(source), what_(what) {}
  // Both factories check lzma_api() before they construct a decoder, so the table dereferenced
  // here is always a loaded one.
  ~LzmaStreamDecoder() override { lzma_api()->end(&strm_); }
  LzmaStreamDecoder(const LzmaStreamDecoder&) = delete;
  LzmaStreamDecoder& operator=(const LzmaStreamDecoder&) = delete;

  lzma_stream& stream() { return strm_; }

  // Loops until some output exists or the stream has ended. After LZMA_STREAM_END, every call
  // returns 0 without touching liblzma again.
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!ended_ && !out.empty()) {
      const auto in = source_.peek();
      if (!in) return base::fail(in.error());
      strm_.next_in = in->data();
      strm_.avail_in = in->size();
      strm_.next_out = out.data();
      strm_.avail_out = out.size();
      // An empty peek means the entry's compressed bytes are used up, so LZMA_FINISH is passed.
      // The XZ decoder, opened with LZMA_CONCATENATED, relies on this to learn that no further
      // stream follows.
      const lzma_ret rc = lzma_api()->code(&strm_, in->empty() ? LZMA_FINISH : LZMA_RUN);
      // Only the bytes liblzma took are consumed, so anything it left stays in the source for the
      // next pass.
      source_.consume(in->size() - strm_.avail_in);
      const std::size_t produced = out.size() - strm_.avail_out;
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
      } else if (rc == LZMA_BUF_ERROR || (rc == LZMA_OK && in->empty() && produced == 0)) {
        return base::fail(invalid_zip(std::string(what_) + ": compressed data ends early"));
      } else if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) {
        return base::fail(over_memory_limit(what_));
      } else if (rc != LZMA_OK) {
        return base::fail(invalid_zip(std::string(what_) + ": corrupt data"));
      }
      // A pass that only consumed input goes round the loop again instead of returning 0, which
      // would mean the end.
      if (produced > 0) return produced;
    }
    return 0;
  }

 private:
  CompressedSource& source_;
  const char* what_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

// The zip LZMA header: version (2 bytes), properties size (2 bytes), properties.
Result<std::vector<std::uint8_t>> read_lzma_header(CompressedSource& source) {
  std::vector<std::uint8_t> header;
  // The four fixed bytes come first, and only then can the properties size be read; short-circuit
  // evaluation keeps le16 off a header shorter than four bytes. With a size of 5, the loop stops
  // at 9 bytes, gathered over however many peeks the source needs.
  while (header.size() < 4 || header.size() < 4u + le16(header.data() + 2)) {
    const auto in = source.peek();
    if (!in) return base::fail(in.error());
    if (in->empty()) return base::fail(invalid_zip("LZMA: header is truncated"));
    const std::size_t want = header.size() < 4 ? 4 - header.size() : 4u + le16(header.data() + 2) - header.size();
    const std::size_t n = std::min(want, in->size());
    header.insert(header.end(), in->begin(), in->begin() + static_cast<std::ptrdiff_t>(n));
    // Consuming the header here leaves the source at the first byte of the LZMA data, which is
    // what the raw decoder expects.
    source.consume(n);
  }
  // properties_decode below is always handed exactly these five property bytes.
  if (le16(header.data() + 2) != 5) return base::fail(invalid_zip("LZMA: unexpected properties size"));
  return header;
}

}  // namespace

Result<std::unique_ptr<Decoder>> make_lzma_decoder(CompressedSource& source, std::uint64_t size) {
  if (!lzma_api()) return base::fail("LZMA: " + lzma_api().error());
  const auto header = read_lzma_header(source);
  if (!header) return base::fail(header.error());
  lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
  // On success, liblzma allocates filter.options, and every path after this frees it.
  if (lzma_api()->properties_decode(&filter, nullptr, header->data() + 4, 5) != LZMA_OK) {
    return base::fail(invalid_zip("LZMA: invalid properties"));
  }
  // The upper bound is at least LZMA_DICT_SIZE_MIN, so clamp's low bound never exceeds its high
  // one. For example, a 1000-byte entry whose header asks for 8 MiB gets the 4096-byte minimum,
  // while a 1 GiB entry keeps its 8 MiB.
  auto* opts = static_cast<lzma_options_lzma*>(filter.options);
  // The dictionary never needs to exceed the output: cap what a hostile header can ask for.
  opts->dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      size, LZMA_DICT_SIZE_MIN, std::max<std::uint64_t>(opts->dict_size, LZMA_DICT_SIZE_MIN)));
  // The stream ends at the declared size, with or without an end-of-payload marker there:
  // general-purpose bit 1 announces the marker, but writers do not all set it truthfully.
  opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // The declared uncompressed size is split into the two 32-bit halves that the extended LZMA1
  // options take.
  opts->ext_size_low = static_cast<std::uint32_t>(size);
  opts->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  // The second element, with id LZMA_VLI_UNKNOWN, ends the filter chain.
  const lzma_filter chain[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
  // A raw decoder has no memory limit of its own: weigh the dictionary before taking it.
  if (lzma_api()->raw_decoder_memusage(chain) > kDecoderMemoryLimit) {
    ::free(filter.options);
    return base::fail(over_memory_limit("LZMA"));
  }
  auto d = std::make_unique<LzmaStreamDecoder>(source, "LZMA");
  // The options are released right after this call, whether or not the decoder started.
  const lzma_ret rc = lzma_api()->raw_decoder(&d->stream(), chain);
  ::free(filter.options);
  if (rc != LZMA_OK) return base::fail(invalid_zip("LZMA: cannot start the decoder"));
  return std::unique_ptr<Decoder>(std::move(d));
}

// No zip header precedes the data here: the stream decoder reads the XZ framing itself. It
// enforces kDecoderMemoryLimit, and read turns its LZMA_MEMLIMIT_ERROR into over_memory_limit.
Result<std::unique_ptr<Decoder>> make_xz_decoder(CompressedSource& source) {
  if (!lzma_api()) return base::fail("XZ: " + lzma_api().error());
  auto d = std::make_unique<LzmaStreamDecoder>(source, "XZ");
  if (lzma_api()->stream_decoder(&d->stream(), kDecoderMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
    return base::fail(invalid_zip("XZ: cannot start the decoder"));
  }
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace archive

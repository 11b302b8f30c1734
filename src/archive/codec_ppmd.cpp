// Method 98: PPMd variant I revision 1. libarchive holds the only packaged decoder of it,
// reachable only through its archive-reading interface, so the entry is handed to
// libarchive's streaming zip reader as a one-entry zip: a local header written here
// (sizes and CRC from the central directory, no data descriptor, no encryption), followed
// by the entry's compressed bytes straight from the archive.
#include <cstring>
#include <string>

#include "archive/decoder.hpp"
#include "archive/libarchive_stream.hpp"
#include "archive/zip_errors.hpp"

namespace archive {
namespace {

// The entry's two-byte parameters give the model's memory as 1 to 256 MiB: whatever they
// say, it stays within the decoders' limit.
constexpr std::uint64_t kPpmdMaxMemory = std::uint64_t{256} << 20;
static_assert(kPpmdMaxMemory <= kDecoderMemoryLimit);

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

std::string local_header_for(const CentralRecord& r) {
  const bool zip64 = r.size >= 0xFFFFFFFFu || r.compressed_size >= 0xFFFFFFFFu;
  std::string h;
  put32(h, 0x04034b50);
  put16(h, zip64 ? 45 : 63);
  put16(h, r.flags & 0x0006u);  // keep only the method's option bits
  put16(h, kPpmd);
  put16(h, 0);
  put16(h, 0x21);  // 1980-01-01
  put32(h, r.crc);
  put32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.compressed_size));
  put32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.size));
  put16(h, 1);
  put16(h, zip64 ? 20 : 0);
  h += 'e';
  if (zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, r.size);
    put64(h, r.compressed_size);
  }
  return h;
}

class PpmdDecoder final : public Decoder {
 public:
  PpmdDecoder(CompressedSource& source, const CentralRecord& r)
      : source_(source), header_(local_header_for(r)), stream_([this](const void** data) { return feed(data); }) {}

  Result<void> start() {
    // A decoder this machine lacks says so; it says nothing of the archive.
    if (!stream_.available()) return base::fail("PPMd: " + stream_.error());
    if (!stream_.start()) return library_error();
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::ptrdiff_t n = stream_.read(out.data(), out.size());
    if (n < 0) return library_error();
    return static_cast<std::size_t>(n);
  }

 private:
  std::unexpected<base::Error> library_error() const {
    if (!io_error_.empty()) return base::fail(io_error_);
    return base::fail(invalid_zip("PPMd: " + stream_.error()));
  }

  // First the made-up local header, then the entry's data.
  std::ptrdiff_t feed(const void** data) {
    if (!header_sent_) {
      header_sent_ = true;
      *data = header_.data();
      return static_cast<std::ptrdiff_t>(header_.size());
    }
    const auto in = source_.peek();
    if (!in) {
      io_error_ = in.error();
      return -1;
    }
    // The source's buffer stays untouched until the next call, as libarchive requires.
    source_.consume(in->size());
    *data = in->data();
    return static_cast<std::ptrdiff_t>(in->size());
  }

  CompressedSource& source_;
  std::string header_;
  bool header_sent_ = false;
  std::string io_error_;
  libarchive_bridge::EntryStream stream_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_ppmd_decoder(CompressedSource& source, const CentralRecord& record) {
  auto d = std::make_unique<PpmdDecoder>(source, record);
  if (auto ok = d->start(); !ok) return base::fail(ok.error());
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace archive

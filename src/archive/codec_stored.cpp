// Method 0: the entry's bytes as they are.
#include <algorithm>
#include <cstring>

#include "archive/decoder.hpp"

namespace archive {
namespace {

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(CompressedSource& source) : source_(source) {}

  // Copies whatever the current buffer holds, up to the size of out. Once the source is used up,
  // peek is empty, n is 0, and that 0 tells the caller the entry is complete.
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const auto in = source_.peek();
    if (!in) return base::fail(in.error());
    const std::size_t n = std::min(in->size(), out.size());
    if (n > 0) std::memcpy(out.data(), in->data(), n);
    source_.consume(n);
    return n;
  }

 private:
  CompressedSource& source_;
};

}  // namespace

std::unique_ptr<Decoder> make_stored_decoder(CompressedSource& source) {
  return std::make_unique<StoredDecoder>(source);
}

}  // namespace archive

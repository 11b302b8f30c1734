// Method 9: Deflate64 ("enhanced deflate"), decoded here because no packaged library
// reads it. It is deflate with a 64 KiB window, length code 285 meaning 3 + 16 extra
// bits, and distance codes 30 and 31 (32769 and 49153, 14 extra bits each). The same
// decoder reads plain deflate when `deflate64` is false, which the tests use to check it
// against zlib.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archive/decoder.hpp"
#include "archive/zip_errors.hpp"

namespace archive {
namespace {

// Deflate codes are at most 15 bits long. Codes of up to 10 bits resolve through one lookup in a
// 1024-entry table.
constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 10;

// Base lengths for codes 257 to 285; index 28 gives 258 with no extra bits, except where Deflate64
// redefines it.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance bases; the last two are allowed only in Deflate64, which next_symbol checks.
constexpr std::array<std::uint16_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic header stores the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: a direct table for codes of up to kFastBits bits, and the
// counts/symbols form for the longer ones.
class Huffman {
 public:
  // False when the lengths over-subscribe the code space.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count_.fill(0);
    for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
    // Length 0 marks an unused symbol, so it takes no code space.
    count_[0] = 0;
    // Kraft check: left starts at one code of length 0 and doubles at each length. Lengths {1,1,1}
    // give 2 - 3 = -1, which is rejected. An incomplete code is accepted.
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    // offs[len] is where codes of that length begin in symbols_, so symbols are ordered by length
    // and then by index, which is the canonical order.
    for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count_[len]);
    symbols_.assign(n, 0);
    for (unsigned i = 0; i < n; ++i) {
      if (lengths[i]) symbols_[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    fast_.fill(0);
    // Within a length, canonical codes are consecutive; they are shifted left when the length
    // grows.
    unsigned code = 0;
    std::size_t index = 0;
    for (unsigned len = 1; len <= kFastBits; ++len) {
      for (unsigned k = 0; k < count_[len]; ++k, ++code, ++index) {
        // The stream sends Huffman codes most significant bit first inside its LSB-first bits, so
        // the table is indexed by the reversed code.
        const unsigned rev = reverse(code, len);
        // Every slot whose low len bits equal the reversed code gets the entry; a 3-bit code fills
        // 128 of the 1024 slots.
        for (unsigned fill = rev; fill < (1u << kFastBits); fill += 1u << len) {
          // A length here is never 0, so an entry is never 0, and 0 stays free to mean that the
          // code is not in the table.
          fast_[fill] = static_cast<std::uint16_t>((symbols_[index] << 4) | len);
        }
      }
      code <<= 1;
    }
    return true;
  }

  // Decodes one symbol from the next bits (least significant first); `used` gets its
  // length. Answers -1 for a code that is not assigned.
  [[nodiscard]] int decode(std::uint32_t bits, unsigned& used) const {
    const std::uint16_t e = fast_[bits & ((1u << kFastBits) - 1)];
    if (e != 0) {
      used = e & 15u;
      return e >> 4;
    }
    // Slow path for longer codes: it reads one bit per length, checking whether the code so far
    // falls within that length's range of codes.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      const int count = count_[len];
      // code - count < first means code is among the count codes that start at first.
      if (code - count < first) {
        used = len;
        return symbols_[static_cast<std::size_t>(index + (code - first))];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static unsigned reverse(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
    return r;
  }

  std::array<std::uint16_t, kMaxBits + 1> count_{};
  std::vector<std::uint16_t> symbols_;
  std::array<std::uint16_t, 1u << kFastBits> fast_{};  // symbol << 4 | length; 0 = slow path
};

// Bits of the compressed stream, least significant first. Past the end of the input it
// supplies zero bits and remembers that it did; a decoder that consumes them fails.
class BitReader {
 public:
  explicit BitReader(CompressedSource& source) : source_(source) {}

  // Tops up the buffer to at least n bits, one byte at a time, taking a new chunk from the source
  // when the current one is used up.
  bool fill(unsigned n) {
    while (count_ < n) {
      if (pos_ == chunk_.size()) {
        auto in = source_.peek();
        if (!in) {
          error_ = in.error();
          return false;
        }
        // The whole chunk is consumed from the source at once; its bytes are then read from
        // chunk_.
        source_.consume(in->size());
        chunk_ = *in;
        pos_ = 0;
        // Empty input means the end: eight zero bits are supplied and counted as padding.
        if (chunk_.empty()) {
          padding_ += 8;
          count_ += 8;
          continue;
        }
      }
      bits_ |= static_cast<std::uint64_t>(chunk_[pos_++]) << count_;
      count_ += 8;
    }
    return true;
  }
  [[nodiscard]] std::uint32_t peek() const { return static_cast<std::uint32_t>(bits_); }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  // Padding bits sit above the real ones, so count_ below padding_ means the decoder has dropped
  // some of them.
  [[nodiscard]] bool overrun() const { return count_ < padding_; }
  // Drops the rest of the partly read byte, because bytes are always added in eights.
  void align() { drop(count_ % 8); }
  const std::string& error() const { return error_; }

 private:
  CompressedSource& source_;
  std::span<const std::uint8_t> chunk_;
  std::size_t pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned padding_ = 0;
  std::string error_;
};

class Deflate64Decoder final : public Decoder {
 public:
  Deflate64Decoder(CompressedSource& source, bool deflate64) : in_(source), deflate64_(deflate64), window_(kWindow) {}

  // Fills out until it is full or the stream ends, finishing any pending match copy first. The
  // state goes from header to stored or codes, back to header, and to done after the final block.
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size() && state_ != State::done) {
      if (copy_len_ > 0) {
        n += copy_match(out.subspan(n));
        continue;
      }
      bool ok = true;
      switch (state_) {
        case State::header:
          ok = block_header();
          break;
        case State::stored:
          ok = stored_bytes(out, n);
          break;
        case State::codes:
          ok = next_symbol(out, n);
          break;
        case State::done:
          break;
      }
      // Any step that consumed padding or met a source error aborts the read, even when the step
      // itself reported success.
      if (!ok || in_.overrun() || !in_.error().empty()) return failure();
    }
    return n;
  }

 private:
  enum class State { header, stored, codes, done };
  static constexpr std::size_t kWindow = 1u << 16;

  // A source error is reported first, then running out of data, then the decoder's own problem
  // text.
  Result<std::size_t> failure() {
    if (!in_.error().empty()) return base::fail(in_.error());
    if (in_.overrun()) return base::fail(invalid_zip("Deflate64: compressed data ends early"));
    return base::fail(invalid_zip("Deflate64: " + problem_));
  }
  bool fail_with(const char* problem) {
    problem_ = problem;
    return false;
  }

  std::uint32_t bits(unsigned n) {
    // The extra-bit tables contain zeros; a 0-bit read returns 0 without touching the input.
    if (n == 0) return 0;
    // A failed fill answers 0; the step's caller sees the failure through the reader's error.
    if (!in_.fill(n)) return 0;
    const std::uint32_t v = in_.peek() & ((1u << n) - 1);
    in_.drop(n);
    return v;
  }

  void put(std::span<std::uint8_t> out, std::size_t& n, std::uint8_t b) {
    out[n++] = b;
    // Each output byte is also written to the ring window that matches copy from; the mask
    // requires kWindow to be a power of two.
    window_[wpos_++ & (kWindow - 1)] = b;
    ++total_;
  }

  std::size_t copy_match(std::span<std::uint8_t> out) {
    const std::size_t len = std::min<std::size_t>(copy_len_, out.size());
    for (std::size_t i = 0; i < len; ++i) {
      // Copies byte by byte so that overlapping matches work: distance 1 with length 5 repeats the
      // last byte five times.
      const std::uint8_t b = window_[(wpos_ - copy_dist_) & (kWindow - 1)];
      out[i] = b;
      window_[wpos_++ & (kWindow - 1)] = b;
    }
    total_ += len;
    // A match longer than the remaining output is finished on the next read.
    copy_len_ -= static_cast<std::uint32_t>(len);
    return len;
  }

  bool block_header() {
    // The previous block carried the final flag, so the stream ends here and any later bits are
    // ignored.
    if (last_) {
      state_ = State::done;
      return true;
    }
    last_ = bits(1) != 0;
    switch (bits(2)) {
      case 0:
        // A stored block starts on a byte boundary with LEN followed by its ones' complement.
        in_.align();
        stored_left_ = bits(16);
        // For example, LEN 5 needs a complement of 0xFFFA, since 0xFFFA ^ 0xFFFF = 5.
        if ((bits(16) ^ 0xFFFFu) != stored_left_) return fail_with("stored block length is corrupt");
        state_ = State::stored;
        return true;
      case 1:
        fixed_tables();
        state_ = State::codes;
        return true;
      case 2:
        if (!dynamic_tables()) return false;
        state_ = State::codes;
        return true;
      default:
        return fail_with("invalid block type");
    }
  }

  bool stored_bytes(std::span<std::uint8_t> out, std::size_t& n) {
    while (stored_left_ > 0 && n < out.size()) {
      const auto b = static_cast<std::uint8_t>(bits(8));
      if (in_.overrun() || !in_.error().empty()) return false;
      put(out, n, b);
      --stored_left_;
    }
    if (stored_left_ == 0) state_ = State::header;
    return true;
  }

  // Deflate's fixed codes. The builds' results are ignored because these lengths always form a
  // valid code.
  void fixed_tables() {
    std::array<std::uint8_t, 288> l{};
    std::fill(l.begin(), l.begin() + 144, std::uint8_t{8});
    std::fill(l.begin() + 144, l.begin() + 256, std::uint8_t{9});
    std::fill(l.begin() + 256, l.begin() + 280, std::uint8_t{7});
    std::fill(l.begin() + 280, l.end(), std::uint8_t{8});
    (void)lit_.build(l.data(), 288);
    std::array<std::uint8_t, 32> d{};
    // Distance codes 30 and 31 also get length 5; next_symbol rejects them outside Deflate64.
    d.fill(5);
    (void)dist_.build(d.data(), 32);
  }

  bool dynamic_tables() {
    // From the header fields: 257 to 288 literal/length codes, 1 to 32 distance codes and 4 to 19
    // code-length codes.
    const unsigned nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
    if (nlen > 288 || ndist > 32) return fail_with("too many length or distance codes");
    std::array<std::uint8_t, 19> cl{};
    for (unsigned i = 0; i < ncode; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman code_lengths;
    if (!code_lengths.build(cl.data(), 19)) return fail_with("invalid code lengths set");
    // Both sets of lengths are read as one run, so a repeat may cross from the literal/length set
    // into the distance set.
    std::array<std::uint8_t, 288 + 32> lengths{};
    unsigned i = 0;
    while (i < nlen + ndist) {
      // Fails on a source error or once padding has been read.
      if (!in_.fill(kMaxBits) || in_.overrun()) return false;
      unsigned used = 0;
      const int sym = code_lengths.decode(in_.peek(), used);
      if (sym < 0) return fail_with("invalid code lengths set");
      in_.drop(used);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      // Code 16 repeats the previous length 3 to 6 times, code 17 writes 3 to 10 zeros and code 18
      // writes 11 to 138 zeros.
      if (sym == 16) {
        if (i == 0) return fail_with("invalid bit length repeat");
        value = lengths[i - 1];
        repeat = 3 + bits(2);
      } else if (sym == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      // A repeat may not pass the declared total: with 300 of 300 lengths filled, any repeat is
      // rejected.
      if (i + repeat > nlen + ndist) return fail_with("invalid bit length repeat");
      while (repeat-- > 0) lengths[i++] = value;
    }
    // Without a code for symbol 256, a block could never end.
    if (lengths[256] == 0) return fail_with("missing end-of-block code");
    if (!lit_.build(lengths.data(), nlen)) return fail_with("invalid literal/lengths set");
    if (!dist_.build(lengths.data() + nlen, ndist)) return fail_with("invalid distances set");
    return true;
  }

  bool next_symbol(std::span<std::uint8_t> out, std::size_t& n) {
    // 15 bits cover the longest code, so decode needs no further fill.
    if (!in_.fill(kMaxBits)) return false;
    unsigned used = 0;
    const int sym = lit_.decode(in_.peek(), used);
    if (sym < 0) return fail_with("invalid literal/length code");
    in_.drop(used);
    // Symbols below 256 are literals, 256 ends the block, and 257 and above start a match.
    if (sym < 256) {
      put(out, n, static_cast<std::uint8_t>(sym));
      return true;
    }
    if (sym == 256) {
      state_ = State::header;
      return true;
    }
    const unsigned code = static_cast<unsigned>(sym) - 257;
    // Literal/length symbols 286 and 287 exist in the fixed table but are invalid.
    if (code >= 29) return fail_with("invalid literal/length code");
    std::uint32_t len = 0;
    // In Deflate64, length code 285 takes 16 extra bits, for a length of 3 to 65538 instead of
    // 258.
    if (code == 28 && deflate64_) {
      len = 3 + bits(16);
    } else {
      len = kLengthBase[code] + bits(kLengthExtra[code]);
    }
    if (!in_.fill(kMaxBits)) return false;
    const int dsym = dist_.decode(in_.peek(), used);
    if (dsym < 0 || dsym >= (deflate64_ ? 32 : 30)) return fail_with("invalid distance code");
    in_.drop(used);
    const std::uint32_t dist =
        kDistBase[static_cast<std::size_t>(dsym)] + bits(kDistExtra[static_cast<std::size_t>(dsym)]);
    // A distance may not reach before the first byte written, nor beyond the window: 64 KiB for
    // Deflate64 and 32 KiB for deflate.
    if (dist > total_ || dist > (deflate64_ ? kWindow : kWindow / 2)) return fail_with("invalid distance too far back");
    // The copy itself is made by copy_match in read, and may span several reads.
    copy_len_ = len;
    copy_dist_ = dist;
    // A source error during the extra-bit reads fails the step.
    return in_.error().empty();
  }

  BitReader in_;
  bool deflate64_;
  // Ring of the last 64 KiB of output; wpos_ counts every byte written and is masked when used.
  std::vector<std::uint8_t> window_;
  std::size_t wpos_ = 0;
  // Bytes produced so far, which limits how far back a distance may reach.
  std::uint64_t total_ = 0;
  State state_ = State::header;
  bool last_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_len_ = 0;
  std::uint32_t copy_dist_ = 0;
  Huffman lit_;
  Huffman dist_;
  std::string problem_;
};

}  // namespace

// Nothing needs starting, so making the decoder cannot fail.
std::unique_ptr<Decoder> make_deflate64_decoder(CompressedSource& source, bool deflate64) {
  return std::make_unique<Deflate64Decoder>(source, deflate64);
}

}  // namespace archive

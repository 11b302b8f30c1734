#pragma once
// A thin wrapper over libarchive's streaming zip reader that decodes the first entry of
// a byte stream. Kept apart from namespace archive because libarchive declares a global
// `struct archive`, which cannot share a translation unit with that namespace.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace libarchive_bridge {

class EntryStream {
 public:
  // Hands libarchive the next bytes of the stream: sets `data` and answers their
  // length, 0 at the end, or -1 on failure. The bytes stay valid until the next call.
  using Feed = std::function<std::ptrdiff_t(const void** data)>;

  explicit EntryStream(Feed feed);
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Whether libarchive, opened at the first stream, could be opened; when not, error()
  // says why ("libarchive.so.13: <the loader's text>").
  [[nodiscard]] bool available() const;
  // Reads the first entry's header. False on failure (see error()).
  [[nodiscard]] bool start();
  // Decompressed bytes of the entry: a count, 0 at its end, -1 on failure.
  [[nodiscard]] std::ptrdiff_t read(void* out, std::size_t n);
  [[nodiscard]] std::string error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace libarchive_bridge

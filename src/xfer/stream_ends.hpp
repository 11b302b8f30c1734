#pragma once
// The two ends of one file's copy, whatever kind of place each one is.
#include <cstddef>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "xfer/endpoint.hpp"

namespace xfer {

// Reads one file from start to end. The end is answered only once the bytes read are
// exactly the file as it was opened: a source that changes meanwhile, or sends fewer or
// more bytes than its size then, fails instead.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // Up to `buffer.size()` bytes; 0 at the end.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // The version that was opened, which every byte read belongs to.
  [[nodiscard]] virtual const FileVersion& version() const = 0;
  // The source's st_mode where its kind of place has one (a local or an SFTP file).
  [[nodiscard]] virtual std::optional<unsigned> mode() const { return std::nullopt; }
};

// Nothing is visible under the destination's name before finish() succeeds.
class DestWriter {
 public:
  virtual ~DestWriter() = default;
  [[nodiscard]] virtual base::Status write(std::span<const char> bytes) = 0;
  [[nodiscard]] virtual base::Status finish() = 0;
  // Drops what was written (a temporary, an unfinished upload); the destination stays
  // as it was. Failures are not reported: the copy's own failure is.
  virtual void abandon() = 0;
};

}  // namespace xfer

#pragma once
// Reading the inside of an ISO base media box once its payload is in memory: big-endian
// fields through a cursor that never reads past the end, and the child boxes that tile a
// payload.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace media {

// Big-endian fields, front to back. A read past the end answers 0 and marks the cursor
// failed; callers check `ok()` once after a group of reads.
class FieldCursor {
 public:
  explicit FieldCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t take(std::size_t n);
  void skip(std::size_t n);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct ChildBox {
  std::string_view type;
  std::size_t offset = 0;  // of its header, from the start of the parent's payload
  std::span<const std::uint8_t> body;
};

// The boxes that tile `payload` exactly (a size of 0 runs to its end); none when one of
// them does not fit or declares an impossible size.
[[nodiscard]] std::optional<std::vector<ChildBox>> child_boxes(std::span<const std::uint8_t> payload);

[[nodiscard]] const ChildBox* first_child(const std::vector<ChildBox>& boxes, std::string_view type);

// The body of the first child of each type along `path` ("mdia", "mdhd"); none when one
// is missing or a payload on the way does not tile.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> nested_body(std::span<const std::uint8_t> payload,
                                                                       std::initializer_list<std::string_view> path);

}  // namespace media

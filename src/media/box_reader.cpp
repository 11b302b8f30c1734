/*
 * Reads nested ISO base media (MP4-style) boxes from a byte span without copying. FieldCursor
 * takes big-endian fields and stays failed after any overrun. child_boxes splits a payload into
 * sized, typed boxes, and nested_body follows a path of box types through the first match at each
 * level. Results are views into the caller's bytes, so they stay valid only while those bytes
 * live.
 */
#include "media/box_reader.hpp"

#include <algorithm>

namespace media {

std::uint64_t FieldCursor::take(std::size_t n) {
  // Comparing n with size minus at_ cannot overflow; once failed, every later take answers 0 and
  // skip does nothing.
  if (!ok_ || n > bytes_.size() - at_) {
    ok_ = false;
    return 0;
  }
  std::uint64_t v = 0;
  // For example, the bytes 00 00 01 00 with n = 4 give 256.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[at_ + i];
  at_ += n;
  return v;
}

void FieldCursor::skip(std::size_t n) {
  if (!ok_ || n > bytes_.size() - at_) {
    ok_ = false;
    return;
  }
  at_ += n;
}

std::optional<std::vector<ChildBox>> child_boxes(std::span<const std::uint8_t> payload) {
  std::vector<ChildBox> out;
  std::size_t pos = 0;
  while (pos != payload.size()) {
    FieldCursor c(payload.subspan(pos));
    std::uint64_t size = c.take(4);
    c.skip(4);
    std::size_t header = 8;
    // A size of 1 means a 64-bit size follows the type, making the header 16 bytes; 0 means the
    // box runs to the end of the payload.
    if (size == 1) {
      size = c.take(8);
      header = 16;
    } else if (size == 0) {
      size = payload.size() - pos;
    }
    // A size below the header, such as 4, would leave pos stuck or moving backward, so the whole
    // list is refused.
    if (!c.ok() || size < header || size > payload.size() - pos) return std::nullopt;
    const auto length = static_cast<std::size_t>(size);
    // The entry holds the four type bytes after the size field, the box's start offset in payload,
    // and the body after the header.
    out.push_back({std::string_view(reinterpret_cast<const char*>(payload.data() + pos + 4), 4), pos,
                   payload.subspan(pos + header, length - header)});
    pos += length;
  }
  return out;
}

const ChildBox* first_child(const std::vector<ChildBox>& boxes, std::string_view type) {
  const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const ChildBox& b) { return b.type == type; });
  return it == boxes.end() ? nullptr : &*it;
}

std::optional<std::span<const std::uint8_t>> nested_body(std::span<const std::uint8_t> payload,
                                                         std::initializer_list<std::string_view> path) {
  std::span<const std::uint8_t> at = payload;
  for (const std::string_view type : path) {
    // Each level parses its whole child list, so a malformed list at any level fails the whole
    // path.
    const auto boxes = child_boxes(at);
    if (!boxes) return std::nullopt;
    const ChildBox* child = first_child(*boxes, type);
    if (child == nullptr) return std::nullopt;
    at = child->body;
  }
  return at;
}

}  // namespace media

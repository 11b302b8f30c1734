#include "media_input.hpp"

#include <cstdlib>
#include <span>

#include "media/byte_source.hpp"
#include "media/checks.hpp"
#include "media/iso_boxes.hpp"
#include "media/walks.hpp"

namespace fuzzing {

void media_input(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  media::MemorySource src(bytes);
  const auto head = media::read_at(src, 0, 16);
  if (!head) std::abort();  // memory never fails to read
  (void)media::sniff(*head);

  for (const auto kind : {media::Kind::jpeg, media::Kind::png, media::Kind::gif, media::Kind::webp, media::Kind::iso}) {
    // The WebP test reads its size field from the head.
    if (kind == media::Kind::webp && head->size() < 8) continue;
    const auto whole = media::check_completeness(src, size, kind, *head);
    if (!whole) std::abort();
  }

  const auto big = media::jpeg_complete(src, size);
  const auto small = media::jpeg_complete(src, size, 7);
  if (!big || !small || *big != *small) std::abort();

  const auto scan = media::scan_iso_boxes(src, size);
  if (!scan) std::abort();
  if (scan->complete != scan->problem.empty()) std::abort();

  // The same bytes, claimed larger than they are (a file that shrank while read).
  const auto short_read = media::jpeg_complete(src, size + 5, 3);
  if (!short_read) std::abort();
  (void)media::gif_complete(src, size + 1);
}

}  // namespace fuzzing

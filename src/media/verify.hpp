#pragma once
// Whether a downloaded photo or video is whole: only an "ok" report lets the rescue
// release the original for deletion upstream.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.hpp"

namespace media {

enum class Verdict { Ok, Truncated, Unknown, SizeMismatch, Unreadable };

// The report's JSON text: "ok", "truncated", "unknown", "size_mismatch", "unreadable".
[[nodiscard]] std::string_view verdict_text(Verdict v);
// The value's name in lower case, as a rescue item stores it: "sizemismatch".
[[nodiscard]] std::string_view verdict_word(Verdict v);

struct Report {
  std::string path;
  std::string format = "unknown";
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> expected_bytes;
  Verdict verdict = Verdict::Unreadable;
  std::string detail;
  bool safe_to_delete_source = false;
};

void write_json(base::JsonWriter& w, const Report& r);

// The tolerance around a rounded size figure: half a step plus a hundredth of one, the
// step growing with the size's magnitude.
[[nodiscard]] std::uint64_t rounding_tolerance(std::uint64_t expected);

// Where an expected size comes from. Only the size the library gave for the item (or a
// caller gave) can stand in for the end a fragmented movie shows no other sign of; a
// byte count reported for the download itself describes the file as it came, cut or not.
enum class ExpectedFrom { library, download };

// Never fails: every problem becomes the report's verdict and detail.
[[nodiscard]] Report verify(const std::string& path, std::optional<std::uint64_t> expected = std::nullopt,
                            std::optional<std::uint64_t> tolerance = std::nullopt);

// The same check through a descriptor already open for reading: the file examined is
// the one opened, whatever its path names by now. `path` only names it in the report.
[[nodiscard]] Report verify_open(int fd, const std::string& path, std::optional<std::uint64_t> expected = std::nullopt,
                                 std::optional<std::uint64_t> tolerance = std::nullopt,
                                 ExpectedFrom from = ExpectedFrom::library);

// The verify_media command: the tolerance is the rounding tolerance when the expected
// size comes from a rounded display.
[[nodiscard]] Report verify_media(std::string path, std::optional<std::uint64_t> expected_bytes,
                                  std::optional<bool> rounded);

}  // namespace media

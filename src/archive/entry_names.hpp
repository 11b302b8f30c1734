#pragma once
// How a zip entry's stored name bytes become text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace archive {

// IBM code page 437 to UTF-8 (bytes below 0x80 are ASCII).
[[nodiscard]] std::string cp437_to_utf8(std::string_view bytes);

// The entry's name as text, where it differs from the stored bytes: a valid Info-ZIP
// Unicode Path field (0x7075: version 1 and the CRC-32 of the stored name) wins; else
// UTF-8 when general-purpose bit 11 is set (invalid sequences replaced); else code page
// 437. Nothing where the stored bytes are that text already (most names), so that those
// cost no copy.
[[nodiscard]] std::optional<std::string> changed_entry_name(std::string_view stored, std::uint16_t flags,
                                                            std::span<const std::uint8_t> central_extra);

// What becomes of an entry's name, decoded from whichever field gave it, "\" already
// turned into "/". Every caller meets the one rule this gives: nothing lists, sizes,
// finds or extracts an entry whose name is refused.
enum class NameVerdict {
  plain,    // the name as it stands
  folded,   // its "." segments dropped: the name to use is the one given back
  refused,  // unsafe: the entry is passed over
};

// A name is refused when it holds a NUL byte anywhere, is empty, begins with "/", or
// has an empty ("a//b"), ".." or drive-letter ("C:") segment; the trailing "/" of a
// folder is no segment. A "." segment is the folder it stands in: "./a" is "a", "e/./y"
// is "e/y", "d/." is the folder "d/", and a name of "." segments alone is refused (it
// names no entry). On `folded`, `out` holds the name to use instead.
[[nodiscard]] NameVerdict check_entry_name(std::string_view name, std::string& out);

}  // namespace archive

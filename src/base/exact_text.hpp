#pragma once
// The exact form: how a name or path that is a byte string travels to the page and back
// inside JSON text, which must be UTF-8, so that a command on it reaches those bytes and
// no look-alike.
//
// The form is the bytes themselves, except that every byte the page could not carry as
// it is becomes one code point of the private-use block U+F780..U+F7FF: byte b (0x80..0xFF)
// is U+F700 + b. Escaped are
//   - each byte of an ill-formed UTF-8 sequence ("\xff\xfe" is U+F7FF U+F7FE), and
//   - each byte of a well-formed character that is itself in U+F780..U+F7FF, so that a
//     name really holding such a character is not read back as raw bytes.
// Everything else (ASCII, every other character) stands for itself, so a valid name
// without those rare characters is its own exact form, and the form of a path is the
// forms of its pieces joined by the same "/" (a byte below 0x80 never changes): the page
// may join a folder's exact path and an entry's exact name and gets the child's exact
// path. The mapping is one to one; the core decodes it once, where a page argument that
// names files enters (ipc::decode_path_arg), and nowhere else.
//
// What the page shows is the lossy text (lossy_utf8); what it sends back is this form.
#include <string>
#include <string_view>

namespace base {

// The exact form of the bytes (always valid UTF-8).
[[nodiscard]] std::string exact_text(std::string_view bytes);

// The bytes an exact form names: each U+F780..U+F7FF becomes its byte; everything else
// is kept. Text that is not valid UTF-8 cannot come from JSON and is kept as it is.
[[nodiscard]] std::string exact_bytes(std::string_view text);

// True when the bytes are their own exact form (valid UTF-8 without an escape character).
[[nodiscard]] bool is_own_exact_text(std::string_view bytes);

}  // namespace base

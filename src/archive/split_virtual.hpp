#pragma once
// Archive path notation: "<archive>.zip!" names an archive's root, "<archive>.zip!/<inner>"
// a place inside it. The separator is the first "!" that ends a ".zip" name and is
// followed by "/", "\" or nothing (base::archive_separator).
#include <optional>
#include <string>
#include <string_view>

namespace archive {

struct VirtualPath {
  std::string archive;  // the archive file's path, exactly as written
  std::string inner;    // normalised inner path; empty at the archive's root
};

// Nothing for a plain path. Pure text work: the file system is never consulted.
[[nodiscard]] std::optional<VirtualPath> split_virtual(std::string_view path);

// The normalised inner path: leading "/" and "\" removed, "\" turned into "/", trailing
// "/" removed. Nothing else ("." and ".." segments, doubled separators) is touched.
[[nodiscard]] std::string normalise_inner(std::string_view inner);

}  // namespace archive

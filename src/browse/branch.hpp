#pragma once
// Where a panel path leads. Every front door asks once, at the start of its command, and
// goes to the branch for that kind; nothing below it looks at the path's form again.
#include <string_view>

#include "archive/split_virtual.hpp"
#include "base/result.hpp"

namespace browse {

struct Branch {
  enum class Kind {
    photos,   // "photos://…": the photo rescue's library
    remote,   // "ovk://<id>/…": a saved connection's folder or file
    archive,  // "<archive>.zip!…": a place inside a zip archive
    local,    // anything else: the local file system
  };
  Kind kind = Kind::local;
  archive::VirtualPath inside;  // the archive and the place in it, for Kind::archive
};

// Decided in that order, on the text alone: the file system is never consulted.
[[nodiscard]] Branch branch_of(std::string_view path);

// A local path (an archive's too) names its place from the root: a relative one would
// be resolved against the process's working folder, which no one chose. Failure:
// "<path>: not an absolute path".
[[nodiscard]] base::Status absolute_local(std::string_view path);

}  // namespace browse

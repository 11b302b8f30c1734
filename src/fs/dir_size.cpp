/*
 * Writes a DirSize as a JSON object of its two counts.
 */
#include "fs/dir_size.hpp"

namespace fs {

void write_json(base::JsonWriter& w, const DirSize& s) {
  w.begin_object();
  w.field("files", s.files);
  w.field("bytes", s.bytes);
  w.end_object();
}

}  // namespace fs

#include "base/exact_text.hpp"
#include "base/utf8.hpp"
#include "xfer/plan.hpp"

namespace xfer {

void write_json(base::JsonWriter& w, const Conflict& c) {
  w.begin_object();
  // The destination is the decision map's key: the page sends it back as it came.
  w.field("dest", base::exact_text(c.dest));
  w.field("name", base::lossy_utf8(c.name));
  w.field("is_dir", c.is_dir);
  w.field("src_size", c.src_size);
  w.field("src_mtime_ms", c.src_mtime_ms);
  w.field("dest_size", c.dest_size);
  w.field("dest_mtime_ms", c.dest_mtime_ms);
  w.end_object();
}

void write_json(base::JsonWriter& w, const Plan& p) {
  w.begin_object();
  w.field("total_files", p.total_files);
  w.field("total_bytes", p.total_bytes);
  w.field("conflicts", p.conflicts);
  w.field("remote", p.remote);
  w.end_object();
}

}  // namespace xfer

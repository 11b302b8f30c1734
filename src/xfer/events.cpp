/*
 * Turns a transfer's progress and its final outcome into the JSON objects sent as its two events;
 * done_event maps a base::Status onto the ok, cancelled and error fields that write_json then
 * writes out.
 */
#include "xfer/events.hpp"

#include "base/utf8.hpp"

namespace xfer {

void write_json(base::JsonWriter& w, const ProgressEvent& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("done_files", e.done_files);
  w.field("done_bytes", e.done_bytes);
  w.field("total_files", e.total_files);
  w.field("total_bytes", e.total_bytes);
  w.field("current", e.current);
  if (e.finishing) w.field("finishing", true);
  w.end_object();
}

void write_json(base::JsonWriter& w, const DoneEvent& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("ok", e.ok);
  w.field("cancelled", e.cancelled);
  w.field("error", e.error);
  w.field("skipped", e.skipped);
  // Only where something was left out, so every other end reads as it always has.
  if (!e.left_out.empty()) {
    w.key("left_out");
    w.begin_array();
    // Each left-out path goes through lossy_utf8, so names whose bytes are not valid UTF-8 still
    // make a valid JSON string.
    for (const std::string& item : e.left_out) w.value(base::lossy_utf8(item));
    w.end_array();
  }
  w.end_object();
}

DoneEvent done_event(std::uint64_t id, const base::Status& outcome, std::uint64_t skipped,
                     std::vector<std::string> left_out) {
  // ok follows the status alone; a failure then sets exactly one of cancelled or error below.
  DoneEvent e{.id = id,
              .ok = outcome.has_value(),
              .cancelled = false,
              .error = std::nullopt,
              .skipped = skipped,
              .left_out = std::move(left_out)};
  if (!outcome) {
    if (outcome.error().is(base::ErrorKind::cancelled)) {
      e.cancelled = true;
    } else {
      e.error = base::wire_text(outcome.error());
    }
  }
  return e;
}

}  // namespace xfer

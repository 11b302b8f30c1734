#pragma once
// What the transfers take from the program that runs them: the saved connections, the
// page's events and the Trash. The command layer builds one per call.
#include <memory>

#include "base/event_sink.hpp"
#include "conn/context.hpp"
#include "platform/trash.hpp"

namespace xfer {

struct Context {
  conn::Context conn;
  base::EventSink emit;  // "transfer-progress" and "transfer-done"
  // Where a move across volumes puts each source file once it is copied.
  std::shared_ptr<platform::Trash> trash;
};

}  // namespace xfer

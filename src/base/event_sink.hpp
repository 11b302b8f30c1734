#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace base {

// Where a service sends its events to the page: callable from any thread; the program
// that runs the service delivers them on the main thread.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

}  // namespace base

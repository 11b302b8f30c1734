#pragma once
#include <string>

namespace base {

// A result that goes to the page as a byte buffer instead of JSON (a run of a file's bytes).
struct RawBytes {
  std::string data;
};

}  // namespace base

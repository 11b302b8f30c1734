#pragma once
// Live access to one saved connection: its remote place, whichever protocol reaches it.
// A Backend is a cheap value: copying it copies a shared reference, never opens
// anything, and every copy talks through the same client. The client is released when
// the last copy goes.
#include <string>

#include "remote/place.hpp"

namespace conn {

struct Backend {
  remote::Shared place;
};

}  // namespace conn

#pragma once
// The two ends of one file's copy, whatever kind of place each one is: a remote place's
// source and sink (remote/place.hpp), which the local disk's reader and writer also are.
#include "remote/place.hpp"

namespace xfer {

using SourceReader = remote::Source;
using DestWriter = remote::Sink;

}  // namespace xfer

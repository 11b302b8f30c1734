#pragma once
// The host of a connection: a DNS name, an IPv4 or an IPv6 literal, nothing that could
// smuggle a user, a path, a query or an option into an address. Shared with the
// object-storage layer, SFTP and share mounts.
#include "base/host_name.hpp"

namespace conn {

using base::valid_host;

}  // namespace conn

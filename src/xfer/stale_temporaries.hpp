#pragma once
// The hidden temporaries a transfer that was killed part-way leaves on a connection
// beside the name it was writing (nothing could remove them then). Before a transfer
// writes a name, it removes those of that same name that have rested longer than a day:
// only regular files with names of the program's own forms (base/temp_sibling.hpp),
// never any other file, nor a link or a folder so named.
#include <cstdint>
#include <string>
#include <vector>

#include "base/stale_sweep.hpp"
#include "xfer/endpoint.hpp"

namespace xfer {

struct TransferCounters;

// How long a temporary rests before it counts as left behind: no upload runs that long
// without writing to its temporary.
inline constexpr std::int64_t kStaleTemporarySeconds = base::kStaleLocalSeconds;

// Keeps, for the folder listing `entries` (`key` as folder_key names it), the hidden
// files that rest since before the bound, unless that folder's are kept already: a
// transfer that lists a folder anyway lets the sweep below use that listing.
void keep_stale_candidates(TransferCounters& counters, const std::string& key,
                           const std::vector<remote::Entry>& entries, std::int64_t now);

// Removes the stale temporaries of `dst`'s name from its folder on its connection. Each
// folder is listed once per transfer (not at all when keep_stale_candidates had its
// listing); `now` is seconds since 1970. A listing or a remove
// that fails leaves things as they are: the copy itself does not depend on it.
void remove_stale_temporaries(const Endpoint& dst, TransferCounters& counters, std::int64_t now);

}  // namespace xfer

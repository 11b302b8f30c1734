#pragma once
#include <string_view>

namespace shell {

// The content security policy of the program's page: its scripts and styles come only
// from the page itself; images, media, frames and embedded documents may also come from
// the asset protocol (local files shown by the viewer), and the document viewer fetches
// its file from there; nothing is loaded from the network.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data: blob:; media-src 'self' asset: blob:; frame-src 'self' asset: blob:; "
    "object-src 'self' asset:; font-src 'self' data:; connect-src 'self' asset:; base-uri 'self'; form-action 'none'";

}  // namespace shell

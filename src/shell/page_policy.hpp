#pragma once
#include <string>
#include <string_view>

namespace shell {

// The content security policy of the program's page: its scripts and styles come only
// from the page itself; images, media, frames and embedded documents may also come from
// the asset protocol (local files shown by the viewer), and the document viewer fetches
// its file from there; audio and video may also come from `media_origin`, the loopback
// media server of this run ("http://127.0.0.1:<port>", empty when there is none); nothing
// is loaded from the network.
[[nodiscard]] std::string page_policy(std::string_view media_origin);

}  // namespace shell

#pragma once
// The web view's two protocols: app:// serves the embedded page, asset:// local files.
#include <string_view>

#include <webkit2/webkit2.h>

namespace shell {

// Registers both schemes on `context` and marks them secure, so the page (app://main)
// may load asset:// files without mixed-content blocks. The page's policy also admits
// audio and video from `media_origin` (the loopback media server; empty: none).
void register_schemes(WebKitWebContext* context, std::string_view media_origin);

}  // namespace shell

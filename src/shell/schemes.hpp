#pragma once
// The web view's two protocols: app:// serves the embedded page, asset:// local files.
#include <webkit2/webkit2.h>

namespace shell {

// Registers both schemes on `context` and marks them secure, so the page (app://main)
// may load asset:// media without mixed-content blocks.
void register_schemes(WebKitWebContext* context);

}  // namespace shell

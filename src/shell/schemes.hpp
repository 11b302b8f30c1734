#pragma once
// The web view's two protocols: app:// serves the embedded page, asset:// local files.
#include <webkit2/webkit2.h>

#include "shell/held_replies.hpp"

namespace shell {

// Registers both schemes on `context` and marks them secure, so the page (app://main)
// may load asset:// media without mixed-content blocks. app:// also hands the page the
// large replies `held` keeps for it; `held` must outlive the context.
void register_schemes(WebKitWebContext* context, HeldReplies& held);

}  // namespace shell

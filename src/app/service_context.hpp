#pragma once
// The services' contexts, built from the application handle for each call: what each
// service takes from the program (the config folder, the secret store, the page's
// events, the Trash), so that no service looks anything up through the handle.
#include "conn/context.hpp"
#include "ipc/app.hpp"
#include "xfer/context.hpp"

namespace app {

// The handle must outlive the context (the window's and the tools' live for the process).
[[nodiscard]] conn::Context conn_context(ipc::App& app);
[[nodiscard]] xfer::Context xfer_context(ipc::App& app);

}  // namespace app

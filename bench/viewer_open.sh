#!/usr/bin/env bash
# The viewer's open to painted text (1 MiB) and hex (128 KiB) in headless Chromium
# (fake bridge), against the 100 ms goal; then the same opens in the real window, timed
# by their pixels against the floor's 1 MiB reply (bench/pixels.sh), where it is built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui=$(cd "$here/../ui" && pwd)
cd "$ui"
npx vite build --config vite.e2e.config.ts --logLevel error
node bench/viewer-open.mjs
if [ -x "$here/../build/bench/ovk-pixel-timer" ]; then
  ONLY=viewer MODES=${MODES:-software} "$here/pixels.sh"
fi

#!/usr/bin/env bash
# The viewer's open to painted text (1 MiB) and hex (128 KiB) in headless Chromium
# (fake bridge), against the 100 ms goal.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
cd "$ui"
npx vite build --config vite.e2e.config.ts --logLevel error
node bench/viewer-open.mjs

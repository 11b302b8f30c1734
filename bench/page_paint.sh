#!/usr/bin/env bash
# The page's paint of a 100,000-entry folder in headless Chromium (fake bridge): the
# time from the list_dir reply to the first painted rows, against the 100 ms goal,
# and whether holding ArrowDown drops frames.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
cd "$ui"
npx vite build --config vite.e2e.config.ts --logLevel error
node bench/page-paint.mjs

#!/usr/bin/env bash
# Calculate Folder Sizes of the page (page-server, headless Chromium) over a folder of
# OVK_BENCH_FOLDERS folders (default 200), against `du -s` of each of those folders, in
# one run: median wall times and their ratio (below 1 means faster than the tool).
#   OVK_BENCH_FOLDERS  folders to size (default 200)
#   OVK_BENCH_FILES    files in each folder (default 50)
#   OVK_BENCH_RUNS     timed runs of each (default 7; one warm-up run first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export OVK_SOURCE_DIR=${OVK_SOURCE_DIR:-$(cd "$here/.." && pwd)}
export OVK_BUILD_DIR=${OVK_BUILD_DIR:-$OVK_SOURCE_DIR/build}
[ -x "$OVK_BUILD_DIR/tools/page-server" ] || { echo "missing $OVK_BUILD_DIR/tools/page-server (run make build)" >&2; exit 1; }
node "$here/folder_sizes.mjs"

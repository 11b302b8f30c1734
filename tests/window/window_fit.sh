#!/usr/bin/env bash
# The real program on a screen smaller than its configured 1280 × 800, first start (no
# remembered size) and with a remembered size from a larger screen: the window opens
# within the screen, and never below its 900 × 500 minimum.
#   window_fit.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_fit.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1024x640 "$0" "$app"
log="$work/app.log"
state_dir="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
trap 'fail "a command failed at line $LINENO"' ERR

run_once() {  # EXPECTED-SIZE
  "$app" >"$log" 2>&1 &
  pid=$!
  wait_for_window
  # The size read by the last try is both what is checked and what a failure names.
  size=""
  sized() { size=$(window_size); [ "$size" = "$1" ]; }
  until_within "$STEP_SECONDS" sized "$1" || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$size" = "$1" ] || fail "the window opened at $size on a 1024x640 screen, expected $1"
}

run_once 1024x640
mkdir -p "$state_dir"
printf '{"main":{"width":1500,"height":950,"maximized":false}}\n' >"$state_dir/.window-state.json"
run_once 1024x640
printf '{"main":{"width":950,"height":520,"maximized":false}}\n' >"$state_dir/.window-state.json"
run_once 950x520
echo "window fit test passed"

#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders: the window's title,
# first size and minimum size, a rendered page, one `menu` event per custom menu item, and
# the window size restored on a second run.
#   window_smoke.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_smoke.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
log="$work/app.log"
state="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune/.window-state.json"
trap 'fail "a command failed at line $LINENO"' ERR

start_app() {
  OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
  pid=$!
  wait_for_window
}

# The page counts as rendered once the window shows many colours (text, frames, menu bar).
colours=0
many_colours() {
  import -window "$wid" "$work/shot.png" 2>/dev/null || true
  colours=$(convert "$work/shot.png" -format %k info: 2>/dev/null || echo 0)
  [ "$colours" -gt 16 ]
}
wait_rendered() { until_within "$START_SECONDS" many_colours || fail "the window stayed blank ($colours colours)"; }

events() { grep -c "^page: event menu \"$1\"" "$log" || true; }

# The count read by the last try is both what is checked and what a failure names.
seen_windows=0
windows_are() { seen_windows=$(windows); [ "$seen_windows" "$1" "$2" ]; }
wait_windows() {  # OP COUNT
  until_within "$STEP_SECONDS" windows_are "$1" "$2" || fail "waited for $1 $2 visible windows, have $seen_windows"
}

# Opens the first menu of the menu bar with a click, then types the keys (Left wraps
# round to Help) and waits for the menu to close.
choose() {
  wait_windows -eq 1
  xdotool mousemove --window "$wid" 20 10 click 1
  wait_windows -ge 2
  sleep 0.5
  xdotool key --delay 150 "$@"
  wait_windows -eq 1
}

has_event() { [ "$(events "$1")" -ge 1 ]; }
wait_event() { wait_for "the menu event \"$1\"" has_event "$1"; }

wait_ready() { WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'; }

# --- first run
start_app
seen_size=$(window_size)
[ "$seen_size" = "1280x800" ] || fail "first size $seen_size, expected 1280x800"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 900 by 500" || fail "minimum size is not 900 x 500"
xprop -id "$wid" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "no 32 x 32 window icon"
wait_ready
wait_rendered

choose Down Down Return          # Orvane Kestrune > Check for Updates…
wait_event check-updates
choose Left Down Return          # Help > Report a Problem…
wait_event report-problem
choose Left Down Down Return     # Help > Known Issues
wait_event known-issues
choose Right Down Down Down Down Return   # an item of Edit: a standard item sends no event
# Events reach the page in order: once a second Check for Updates has arrived, an event
# the standard item had sent would be there too.
choose Down Down Return
twice() { [ "$(events check-updates)" -ge 2 ]; }
wait_for "the second check-updates event" twice
for id in check-updates:2 report-problem:1 known-issues:1; do
  n=$(events "${id%:*}")
  [ "$n" = "${id#*:}" ] || fail "$n menu events \"${id%:*}\", expected ${id#*:}"
done
n=$(grep -c '^page: event menu' "$log" || true)
[ "$n" = "4" ] || fail "a standard menu item sent a menu event ($n menu events, expected 4)"

xdotool windowsize "$wid" 1000 600
seen_size=""
resized() { seen_size=$(window_size); [ "$seen_size" = "1000x600" ]; }
until_within "$STEP_SECONDS" resized || fail "the window is $seen_size after resizing it to 1000x600"
xdotool key --window "$wid" ctrl+q
ended() { ! kill -0 "$pid" 2>/dev/null; }
until_within "$STEP_SECONDS" ended || fail "Quit (Ctrl+Q) did not end the program in $STEP_SECONDS s"
wait "$pid" 2>/dev/null || true
[ -f "$state" ] || fail "no $state after Quit"
grep -q '"width": 1000' "$state" || fail "saved state: $(cat "$state")"

# --- second run: the saved size comes back
start_app
seen_size=$(window_size)
[ "$seen_size" = "1000x600" ] || fail "second run size $seen_size, expected the saved 1000x600"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "window smoke test passed"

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
wait_rendered() {
  for _ in $(seq 1 100); do
    import -window "$wid" "$work/shot.png" 2>/dev/null || true
    colours=$(convert "$work/shot.png" -format %k info: 2>/dev/null || echo 0)
    [ "$colours" -gt 16 ] && return 0
    sleep 0.2
  done
  fail "the window stayed blank ($colours colours)"
}

events() { grep -c "^page: event menu \"$1\"" "$log" || true; }

wait_windows() {  # OP COUNT
  for _ in $(seq 1 100); do
    [ "$(windows)" "$1" "$2" ] && return 0
    sleep 0.05
  done
  fail "waited for $1 $2 visible windows, have $(windows)"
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

wait_event() {
  for _ in $(seq 1 60); do
    [ "$(events "$1")" -ge 1 ] && return 0
    sleep 0.05
  done
}

wait_ready() { wait_for "the page's bridge" traced 'bridge ready'; }

# --- first run
start_app
[ "$(window_size)" = "1280x800" ] || fail "first size $(window_size), expected 1280x800"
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
sleep 0.5
for id in check-updates report-problem known-issues; do
  [ "$(events "$id")" = "1" ] || fail "$(events "$id") menu events \"$id\", expected 1"
done
[ "$(grep -c '^page: event menu' "$log")" = "3" ] || fail "a standard menu item sent a menu event"

xdotool windowsize "$wid" 1000 600
for _ in $(seq 1 30); do
  [ "$(window_size)" = "1000x600" ] && break
  sleep 0.1
done
xdotool key --window "$wid" ctrl+q
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Quit (Ctrl+Q) did not end the program"
[ -f "$state" ] || fail "no $state after Quit"
grep -q '"width": 1000' "$state" || fail "saved state: $(cat "$state")"

# --- second run: the saved size comes back
start_app
[ "$(window_size)" = "1000x600" ] || fail "second run size $(window_size), expected the saved 1000x600"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "window smoke test passed"

#!/usr/bin/env bash
# The viewer's last keys in the real program under Xvfb: a 4:3 video fits the viewer's
# body at zoom 1 and Space plays and pauses it; in the text view Ctrl+End goes to the
# last line and Ctrl+Home back to the first. F4 on a file no application takes shows
# the failure alone, never a success first.
#   window_viewer_keys.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_viewer_keys.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1280x800 "$0" "$app"
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

# Thirty seconds of 4:3 video; a text of 2000 numbered lines; bytes no application opens.
gst-launch-1.0 -q videotestsrc num-buffers=900 ! video/x-raw,width=640,height=480,framerate=30/1 \
  ! vp8enc keyframe-max-dist=15 ! webmmux ! filesink location="$HOME/clip.webm"
gst-inspect-1.0 >/dev/null 2>&1
seq -f 'line %g of the notes' 1 2000 >"$HOME/notes.txt"
head -c 4096 /dev/urandom >"$HOME/big.bin"

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT
wait_for_window
keys() { xdotool key --delay 120 "$@"; }
media_failed() { grep -q '^page: media .* error' "$log" && fail "the media element failed: $(grep '^page: media .* error' "$log" | tail -1)"; return 0; }
# The last viewer scroll line: {"mode":1,"focused":true,"top":N,"max":M}.
last_scroll() { grep '^page: viewer {"mode":1,' "$log" | tail -1; }
scrolled_to() {  # top|end
  local line
  line=$(last_scroll)
  [ -n "$line" ] || return 1
  python3 - "$line" "$1" <<'PY'
import json, sys
r = json.loads(sys.argv[1].split('viewer ', 1)[1])
want = sys.argv[2]
ok = r['focused'] and r['max'] > 0 and (r['top'] == 0 if want == 'top' else r['top'] >= r['max'] - 1)
sys.exit(0 if ok else 1)
PY
}

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted
xdotool mousemove --window "$wid" 640 790 click 1

# The rows by extension: big.bin, notes.txt, clip.webm.
keys Down Down Down F3
WAIT_SECONDS=$START_SECONDS wait_for "the video's metadata" traced 'media video loadedmetadata at 0.00 of 30.00'
wait_for "the video's box" traced 'media video box '
traced 'media video box inside' || fail "the video at zoom 1 does not fit the viewer: $(grep '^page: media video box' "$log")"
before=$(traced_count 'media video playing')
keys space
wait_for "Space to play the video" more_traced 'media video playing' "$before"
media_failed
before=$(traced_count 'media video pause')
keys space
wait_for "Space to pause the video" more_traced 'media video pause' "$before"
keys Escape
wait_for "the viewer closed" traced 'viewer closed'

# The text: Ctrl+End to the last line, Ctrl+Home back to the first.
# The text is read after the viewer opens: a key that came before it moved nothing, and
# is pressed again (each try given a few seconds to show).
press_until() {  # KEY WHERE
  local end=$((SECONDS + STEP_SECONDS))
  while :; do
    keys "$1"
    until_within 3 scrolled_to "$2" && return 0
    [ "$SECONDS" -lt "$end" ] || fail "$1 did not scroll the text to its $2 (last: $(last_scroll))"
  done
}
closed=$(traced_count 'viewer closed')
keys Up F3
press_until ctrl+End end
press_until ctrl+Home top
keys Escape
wait_for "the viewer closed" more_traced 'viewer closed' "$closed"

# F4 on big.bin: no editor and no application for its type; only the failure shows.
keys Up F4
wait_for "the failure of F4" traced "flash $HOME/big.bin: "
traced 'flash Opened with the default app' && fail "F4 claimed success before it failed: $(grep '^page: flash' "$log")"
echo "window viewer keys test passed ($(grep '^page: media video box' "$log" | tail -1 | sed 's/^page: //'))"

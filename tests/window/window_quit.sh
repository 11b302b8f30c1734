#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders: Ctrl+Q while F5 copies
# a large file, and again the window's close button. Each time the process ends with
# status 0 only after the running copy stopped and removed what it had written: nothing
# under the final name and no temporary left in the destination folder. Writes into the
# destination are slowed (as on a slow disk) so the quit surely lands mid-copy.
#   window_quit.sh PROGRAM SLOW_FOLDER_LIBRARY   (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_quit.sh PROGRAM SLOW_FOLDER_LIBRARY}
slowlib=${2:?usage: window_quit.sh PROGRAM SLOW_FOLDER_LIBRARY}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app" "$slowlib"
mkdir -p "$HOME/Dest"
# 256 MiB of bytes that are not zero (no copy may skip them as a hole); at one step of at
# most 16 MiB per 100 ms write, the copy takes tens of seconds: a quit that a loaded
# machine delivers seconds late still lands mid-copy.
head -c $((256 * 1024 * 1024)) /dev/urandom >"$HOME/big.bin"
size=$(stat -c %s "$HOME/big.bin")
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true; wait "${pid:-}" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT

keys() { xdotool key --delay 120 "$@"; }

# The latest transfer-progress the page received, as "DONE_BYTES TOTAL_BYTES".
progress() {
  grep -o '^page: event transfer-progress {[^}]*}' "$log" | tail -1 |
    sed -E 's/.*"done_bytes":([0-9]+).*"total_bytes":([0-9]+).*/\1 \2/'
}
copy_under_way() {
  local p
  p=$(progress)
  [ -n "$p" ] && [ "${p%% *}" -gt 0 ] && [ "${p%% *}" -lt "${p##* }" ]
}
painted() { grep -q "^page: painted .*\"side\":\"$1\",\"path\":\"$2\"" "$log"; }

# Starts the program, copies big.bin into Dest with F5 and waits until the copy is
# under way (some bytes written, not all).
start_copy() {
  : >"$log"
  OVK_TRACE_PAGE=1 OVK_TEST_SLOW_WRITES=Dest OVK_TEST_SLOW_WRITE_MS=100 LD_PRELOAD="$slowlib" "$app" >"$log" 2>&1 &
  pid=$!
  wait_for_window
  wait_for "the page's bridge" traced 'bridge ready'
  wait_for "the left panel at home" painted left "$HOME"
  wait_for "the right panel" grep -q '^page: painted .*"side":"right"' "$log"
  # The page holds the keyboard focus once the footer is clicked (it has no action of its
  # own); keys sent next reach it after the click.
  xdotool mousemove --window "$wid" 640 790 click 1
  if ! painted right "$HOME/Dest"; then
    keys Tab Down Return        # the right panel enters Dest
    wait_for "the right panel in Dest" painted right "$HOME/Dest"
    keys Tab
  fi
  keys Down Down                # the left cursor on big.bin
  local before
  before=$(dialogs_traced)
  keys F5
  wait_dialog "$before"
  keys Return                   # OK in the destination dialog
  WAIT_TRIES=600 wait_for "the copy under way (last progress: $(progress))" copy_under_way
}

# Waits (60 s at most) for the program to end; sets $rc to its exit status.
wait_for_exit() {
  for _ in $(seq 1 1200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && fail "the program still runs 60 s after the quit (last progress: $(progress))"
  rc=0
  wait "$pid" || rc=$?
  pid=""
}

# Nothing of the cut copy is left in Dest, and the source is whole.
check_nothing_left() {  # HOW
  local left
  left=$(ls -A "$HOME/Dest")
  [ -z "$left" ] || fail "$1: left in Dest after the quit: $(ls -lA "$HOME/Dest")"
  [ "$(stat -c %s "$HOME/big.bin")" = "$size" ] || fail "$1: the source changed size"
}

# The window's close button, as a window manager passes it on: WM_DELETE_WINDOW.
close_button() {
  python3 - "$wid" <<'PY'
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('close_button: cannot open the display')
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
if not x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.byref(e)):
    sys.exit('close_button: XSendEvent failed')
x.XFlush(d)
PY
}

start_copy
at=$(progress)
keys ctrl+q
wait_for_exit
[ "$rc" = 0 ] || fail "Ctrl+Q mid-copy (at $at): exit status $rc"
check_nothing_left "Ctrl+Q mid-copy (at $at)"

start_copy
at=$(progress)
close_button
wait_for_exit
[ "$rc" = 0 ] || fail "closing the window mid-copy (at $at): exit status $rc"
check_nothing_left "closing the window mid-copy (at $at)"

echo "window quit test passed"

#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders: the page's keys reach
# the page before the menu bar. F5 copies into the other panel's folder, F7 makes a
# folder, Ctrl+Shift+D toggles the folder's bookmark, Ctrl+C with nothing selected puts
# the cursor file on the clipboard as a URI, Ctrl+A marks every row; no menu opens meanwhile.
#   window_keys.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_keys.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
mkdir -p "$HOME/Dest"
printf 'the bytes' >"$HOME/file.txt"
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT
wait_for_window

keys() { xdotool key --delay 120 "$@"; }

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
# The start sequence reads both panels; then the page holds the keyboard focus once
# the footer is clicked (it has no action of its own).
wait_for "both panels' listings" panels_painted
xdotool mousemove --window "$wid" 640 790 click 1

keys Tab Down Return          # the right panel enters Dest
wait_for "the right panel in Dest" traced "painted {\"side\":\"right\",\"path\":\"$HOME/Dest\""
keys Tab Down Down            # the left cursor on file.txt, nothing selected

keys ctrl+c
wait_for "Copied file.txt" traced 'flash Copied file.txt'
uris=$(xclip -o -selection clipboard -t text/uri-list)
[[ "$uris" == "file://$HOME/file.txt"* ]] || fail "clipboard text/uri-list: $uris"

# A key the page took is traced; by then a menu it had opened instead would show.
before=$(dialogs_traced)
keys F5
wait_for "the page to take F5" traced 'key "F5"'
wait_dialog "$before"         # the destination dialog, holding the focus
seen=$(windows)
[ "$seen" = 1 ] || fail "F5 opened a menu ($seen windows)"
keys Return                   # OK in the destination dialog
wait_for "the copy in Dest" test -f "$HOME/Dest/file.txt"
[ "$(cat "$HOME/Dest/file.txt")" = "the bytes" ] || fail "copied bytes differ"

keys ctrl+shift+d             # the home folder is a first-start favourite: it goes
wait_for "the bookmark flash" traced "flash Removed bookmark: $HOME\$"
seen=$(windows)
[ "$seen" = 1 ] || fail "Ctrl+Shift+D opened a menu ($seen windows)"

before=$(dialogs_traced)
keys F7
wait_for "the page to take F7" traced 'key "F7"'
wait_dialog "$before"         # the new-folder dialog, holding the focus
seen=$(windows)
[ "$seen" = 1 ] || fail "F7 opened a menu ($seen windows)"
xdotool type --delay 80 Made
keys Return
wait_for "the new folder" test -d "$HOME/Made"
wait_for "Created Made" traced 'flash Created Made'

# Ctrl+A (Edit > Select All) marks every row of the focused panel: F5 then offers to
# copy all three of Dest, Made and file.txt.
keys ctrl+a
before=$(dialogs_traced)
keys F5
wait_dialog "$before"
traced 'dialog {"title":"Copy 3 items to:","open":true' ||
  fail "Ctrl+A did not mark every row: $(grep '^page: dialog' "$log" | tail -1)"
keys Escape

import -window "$wid" "$work/keys.png" 2>/dev/null || true
echo "window keys test passed"

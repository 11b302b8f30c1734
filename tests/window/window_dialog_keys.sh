#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders, driven by keys alone:
# Shift+Tab switches panels as Tab does; the destination and conflict dialogs open on
# their field and their default button, and Tab and Shift+Tab go round their controls
# without ever reaching the page behind; a running copy's progress dialog is sent to the
# background with Escape, shown again with Ctrl+J and cancelled with Tab and Enter.
# Writes into the destination are slowed (as on a slow disk) so the copy is surely
# running while the keys arrive.
#   window_dialog_keys.sh PROGRAM SLOW_FOLDER_LIBRARY   (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_dialog_keys.sh PROGRAM SLOW_FOLDER_LIBRARY}
slowlib=${2:?usage: window_dialog_keys.sh PROGRAM SLOW_FOLDER_LIBRARY}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1280x800 "$0" "$app" "$slowlib"
mkdir -p "$HOME/Dest"
printf 'new' >"$HOME/file.txt"
printf 'old' >"$HOME/Dest/file.txt"
# Bytes that are not zero (no copy may skip them as a hole); at one step of at most
# 16 MiB per 200 ms write, the copy runs for seconds after its dialog shows.
head -c $((128 * 1024 * 1024)) /dev/urandom >"$HOME/big.bin"
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

OVK_TRACE_PAGE=1 OVK_TEST_SLOW_WRITES=Dest OVK_TEST_SLOW_WRITE_MS=200 LD_PRELOAD="$slowlib" "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT
wait_for_window

keys() { xdotool key --delay 120 "$@"; }
painted() { traced "painted {\"side\":\"$1\",\"path\":\"$2\""; }
focus_count() { traced_count 'focus '; }
# The last focus line: {"dialog":TITLE or null,"control":TEXT}.
last_focus() { grep '^page: focus ' "$log" | tail -1 | sed 's/^page: focus //'; }
focus_is() { [ "$(last_focus)" = "$1" ]; }
# Sends KEY and waits until the focus has moved onto WHERE (a focus line as above).
focus_after() {  # KEY WHERE
  local before
  before=$(focus_count)
  keys "$1"
  wait_for "$1 to move the focus (now $(last_focus))" more_traced 'focus ' "$before"
  wait_for "$1 to put the focus on $2 (it is on $(last_focus))" focus_is "$2"
}
# No focus line since line number FROM names a place outside DIALOG.
stayed_in() {  # DIALOG FROM
  local out
  out=$(tail -n +"$2" "$log" | grep '^page: focus ' | grep -v -F "\"dialog\":\"$1\"" || true)
  [ -z "$out" ] || fail "the focus left \"$1\": $out"
}

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted
xdotool mousemove --window "$wid" 640 790 click 1

# Shift+Tab switches panels (under X it arrives as its own key symbol): the right panel,
# not the left, enters Dest. The rows: .., Dest, big.bin, file.txt.
keys shift+Tab Down Return
wait_for "the right panel in Dest after Shift+Tab" painted right "$HOME/Dest"
painted left "$HOME/Dest" && fail "Shift+Tab did not switch panels: the left panel entered Dest"
keys shift+Tab Down Down Down  # back on the left, its cursor on file.txt

# The destination dialog opens on its field; Tab goes field → Cancel → OK → field.
title='Copy \"file.txt\" to:'
before=$(dialogs_traced)
from=$(($(wc -l <"$log") + 1))
keys F5
wait_dialog "$before"
wait_for "the field focused" focus_is "{\"dialog\":\"$title\",\"control\":\"text\"}"
focus_after Tab "{\"dialog\":\"$title\",\"control\":\"Cancel\"}"
focus_after Tab "{\"dialog\":\"$title\",\"control\":\"OK\"}"
focus_after Tab "{\"dialog\":\"$title\",\"control\":\"text\"}"
focus_after shift+Tab "{\"dialog\":\"$title\",\"control\":\"OK\"}"
stayed_in "$title" "$from"

# Enter on OK asks about the existing file.txt: the conflict dialog opens on Keep Both;
# Shift+Tab and Tab go round its controls, not onto the panels' headers behind it.
conflict='Destination already exists'
before=$(dialogs_traced)
from=$(($(wc -l <"$log") + 1))
keys Return
wait_dialog "$before"
wait_for "Keep Both focused" focus_is "{\"dialog\":\"$conflict\",\"control\":\"Keep Both\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Skip\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Overwrite\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Cancel\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"checkbox Apply to all remaining\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Keep Both\"}"
focus_after Tab "{\"dialog\":\"$conflict\",\"control\":\"checkbox Apply to all remaining\"}"
focus_after Tab "{\"dialog\":\"$conflict\",\"control\":\"Cancel\"}"
stayed_in "$conflict" "$from"
keys Return                   # Cancel: nothing is copied
wait_for "the conflict dialog closed" traced "dialog {\"title\":\"$conflict\",\"open\":false"
[ "$(cat "$HOME/Dest/file.txt")" = old ] || fail "the cancelled question still overwrote Dest/file.txt"

# A copy of big.bin cancelled by keys alone.
progress_title='Copy 1 file'
keys Up                       # the cursor on big.bin
before=$(dialogs_traced)
keys F5
wait_dialog "$before"
wait_for "the field focused" focus_is "{\"dialog\":\"Copy \\\"big.bin\\\" to:\",\"control\":\"text\"}"
before=$(dialogs_traced)
keys Return
wait_dialog "$before"
wait_for "the progress dialog on its default button" \
  focus_is "{\"dialog\":\"$progress_title\",\"control\":\"Complete in Background\"}"
# Escape sends it to the background; Ctrl+J shows it again.
keys Escape
wait_for "the progress dialog closed" traced "dialog {\"title\":\"$progress_title\",\"open\":false"
before=$(dialogs_traced)
keys ctrl+j
wait_dialog "$before"
wait_for "the progress dialog again" \
  focus_is "{\"dialog\":\"$progress_title\",\"control\":\"Complete in Background\"}"
from=$(($(wc -l <"$log") + 1))
focus_after Tab "{\"dialog\":\"$progress_title\",\"control\":\"Cancel\"}"
stayed_in "$progress_title" "$from"
keys Return
wait_for "the copy cancelled" traced "flash $progress_title cancelled"
gone() { [ ! -e "$HOME/Dest/big.bin" ] && [ -z "$(find "$HOME/Dest" -name '*big.bin*')" ]; }
wait_for "nothing of big.bin left in Dest" gone
painted left "$HOME/Dest" && fail "a key reached the left panel behind a dialog"

import -window "$wid" "$work/dialog-keys.png" 2>/dev/null || true
echo "window dialog keys test passed"

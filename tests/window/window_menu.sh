#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders: a right-click in a
# panel pops up a native menu that the page built; Escape dismisses it, and an item
# chosen by the keyboard reaches the page (Calculate Folder Sizes reports in the footer).
#   window_menu.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_menu.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
mkdir -p "$HOME/Sub"
head -c 2000000 /dev/zero >"$HOME/Sub/data.bin"   # the largest folder, above the browser caches
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT
wait_for_window

# A menu takes the pointer and keyboard before its window is mapped: keys sent once the
# window shows reach the menu.
menu_open() { [ "$(windows)" -ge 2 ]; }
menu_closed() { [ "$(windows)" -eq 1 ]; }

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted

# Below the rows of the left panel: the menu of the panel's own folder.
xdotool mousemove --window "$wid" 300 600 click 3
wait_for "a pop-up menu" menu_open
xdotool key Escape
wait_for "the menu to close" menu_closed

xdotool mousemove --window "$wid" 300 600 click 3
wait_for "a second pop-up menu" menu_open
# Show in File Manager, Open Terminal Here, Copy Path, Get Info, Calculate Folder Sizes.
xdotool key --delay 120 Down Down Down Down Down Return
wait_for "the menu to close after the choice" menu_closed
wait_for "the sizes' summary" traced 'flash [0-9]* folders, .* on disk\. Largest: .*Sub '

import -window "$wid" "$work/menu.png" 2>/dev/null || true
echo "window menu test passed"

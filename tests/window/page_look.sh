#!/usr/bin/env bash
# The real program under Xvfb, its page traced (OVK_TRACE_PAGE=1), under LANG=C.UTF-8:
# at 1280 x 800 and at 900 x 500 the footer shows "Stopped waiting; still in <home>"
# whole after Escape behind the "Reading" veil, and a failed open's message whole;
# names sort in the page's collation order, not by character code; a large folder whose
# status reads are slow shows its first screen before its listing, the same rows, and
# keys pressed meanwhile act on the listing once it came; the shortcut strip
# shows whole items only; PageDown scrolls a text in the viewer; Escape closes Settings
# after a click on one of its check boxes. Screenshots of each step go to the artifacts
# folder.
#   page_look.sh PROGRAM SLOW_FOLDER_LIBRARY ARTIFACTS_DIR
set -euo pipefail
app=${1:?usage: page_look.sh PROGRAM SLOW_FOLDER_LIBRARY ARTIFACTS_DIR}
slowlib=${2:?}
artifacts=${3:?}
# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"

work=$(mktemp -d)
log="$work/app.log"
pid=""
xpid=""
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; until_within 10 gone "$pid"; kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "$xpid" ] && { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
  remove_tree "$work"
}
trap 'cleanup || true' EXIT
gone() { ! kill -0 "$1" 2>/dev/null; }
fail() { echo "FAIL: $*" >&2; echo "--- program output:" >&2; grep -v 'reply list_dir' "$log" >&2 || true; exit 1; }

# An X server of our own on a display it picks itself.
mkdir -p "$work/home" "$work/runtime" "$artifacts"
chmod 700 "$work/runtime"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset -r >"$work/xvfb.log" 2>&1 &
xpid=$!
exec 3>&-
until_within "$START_SECONDS" test -s "$work/display" || fail "Xvfb did not start in $START_SECONDS s: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 \
       LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
trap 'fail "a command failed at line $LINENO"' ERR

# The home folder: a folder whose reads take long, one that cannot be opened, a
# folder of names whose order depends on the collation, and a large folder whose
# status reads are slow.
mkdir -p "$HOME/names" "$HOME/slowpoke" "$HOME/locked" "$HOME/many/sub"
for n in b a10 a9 A1 Dir10 dir9 Ecole émile File1 file2; do : >"$HOME/names/$n"; done
python3 - "$HOME/many" <<'PY'
import os, sys
# Written from the last name down, so that the first screen is not the folder's head.
for n in reversed(range(8000)):
    open(os.path.join(sys.argv[1], f"IMG_{n}" + (".txt" if n % 3 == 1 else ".JPG")), "w").close()
PY
# A text of many lines, for the viewer.
seq -f 'line %g of the long text' 1 5000 >"$HOME/long.txt"

OVK_TRACE_PAGE=1 OVK_TEST_SLOW_FOLDER=slowpoke OVK_TEST_SLOW_MS=8000 OVK_TEST_DENIED_FOLDER=locked \
  OVK_TEST_SLOW_STATS=many OVK_TEST_SLOW_STAT_MS=8 LD_PRELOAD="$slowlib" "$app" >"$log" 2>&1 &
pid=$!
wait_for_window

# Whether a trace line of a kind ("painted", "footer") satisfies a Python test over its
# JSON record `r`; only lines from line FROM of the log on count (default: all).
trace_has() {  # KIND PYTHON_TEST
  tail -n "+${FROM:-1}" "$log" | grep "^page: $1 " | sed "s/^page: $1 //" | python3 -c "
import json, sys
ok = False
for line in sys.stdin:
    r = json.loads(line)
    if $2: ok = True
sys.exit(0 if ok else 1)" 2>/dev/null
}
# Waits up to WAIT seconds (default 30) for such a line; the test runs once more at the
# deadline, so a line that arrived just then counts.
wait_trace() {  # KIND PYTHON_TEST
  local until=$((SECONDS + ${WAIT:-30}))
  while [ "$SECONDS" -lt "$until" ]; do
    trace_has "$1" "$2" && return 0
    sleep 0.2
  done
  trace_has "$1" "$2" || fail "no trace line \"$1\" with $2 in ${WAIT:-30} s"
}
more_enters() { [ "$(traced_count 'key "Enter"')" -gt "$1" ]; }

# The last trace record of a kind from line FROM on that satisfies a Python test, printed
# by a Python expression over it.
last_trace() {  # KIND PYTHON_TEST PYTHON_EXPRESSION
  tail -n "+${FROM:-1}" "$log" | grep "^page: $1 " | sed "s/^page: $1 //" | python3 -c "
import json, sys
found = [r for r in map(json.loads, sys.stdin) if $2]
if found:
    r = found[-1]
    print($3)"
}

keys() { xdotool key --clearmodifiers --delay 40 "$@"; }
type_text() { xdotool type --delay 40 "$1"; }
shot() { import -window "$wid" "$artifacts/$1.png" || fail "no screenshot $1"; }

home_rows="r['shown'][:5] == ['..', 'locked', 'many', 'names', 'slowpoke']"
WAIT=120 wait_trace painted "r['side'] == 'left' and r['path'] == '$HOME' and $home_rows"
xdotool windowfocus "$wid" || true
# A click on the left panel's first row gives the page the keyboard; the keys typed next
# reach it after the click, in the order the X server got them.
xdotool mousemove --window "$wid" 120 90 click 1

# Under LANG=C.UTF-8 the names still sort in the collation's order.
type_text names
keys Return
wait_trace painted "r['path'] == '$HOME/names' and r['shown'] == ['..', 'A1', 'a9', 'a10', 'b', 'dir9', 'Dir10', 'Ecole', 'émile', 'File1', 'file2']"
keys BackSpace
wait_trace painted "r['path'] == '$HOME' and r['cursor'] == 'names'"

# The large folder: its first screen comes from the names while the statuses are still
# read, then the listing shows the same rows; two Downs pressed while only the first
# screen was there move the cursor in the listing, two rows past the up row.
type_text many
keys Return
wait_trace previewed "r['path'] == '$HOME/many' and r['shown'][:4] == ['..', 'sub', 'IMG_0.JPG', 'IMG_2.JPG']"
keys Down Down
shot "first-screen"
WAIT=90 wait_trace painted "r['path'] == '$HOME/many'"
preview=$(last_trace previewed "r['path'] == '$HOME/many'" "r['shown']")
listed=$(last_trace painted "r['path'] == '$HOME/many'" "r['shown']")
[ "$preview" = "$listed" ] || fail "the first screen showed $preview, the listing $listed"
# The statuses take seconds (8,000 reads of 8 ms, on eight threads at most, against the
# first screen's few hundred on one): the Downs came while only the first screen was there.
painted_at=$(last_trace painted "r['path'] == '$HOME/many'" "r['at']")
downs_at=$(grep '^page: key "ArrowDown" at ' "$log" | tail -1 | awk '{print $NF}')
python3 -c "import sys; sys.exit(0 if float('$downs_at') < float('$painted_at') else 1)" ||
  fail "the Downs reached the page at $downs_at, after the listing was painted at $painted_at"
cursor=$(last_trace painted "r['path'] == '$HOME/many'" "r['cursor']")
[ "$cursor" = "IMG_0.JPG" ] || fail "the Downs pressed over the first screen left the listing's cursor on $cursor"
keys BackSpace
wait_trace painted "r['path'] == '$HOME' and r['cursor'] == 'many'"

# Entered again with no key pressed: the listing's rows are first painted from the few
# entries the core placed first, before the whole order is made, and that order, made
# right after, begins with the same rows.
FROM=$(($(wc -l <"$log") + 1))
type_text many
keys Return
WAIT=90 wait_trace ordered "r['path'] == '$HOME/many'"
first=$(last_trace painted "r['path'] == '$HOME/many' and r['ordering']" "r['shown']")
full=$(last_trace ordered "r['path'] == '$HOME/many'" "r['shown']")
[ -n "$first" ] || fail "the listing of $HOME/many was not painted before its whole order was made"
[ "$first" = "$full" ] || fail "the first rows painted were $first, the whole order's $full"
keys BackSpace
wait_trace painted "r['path'] == '$HOME' and r['cursor'] == 'many'"
unset FROM

check_footer() {  # SIZE WIDTH_TEST
  local size=$1 stopped="Stopped waiting; still in $HOME"
  # Escape behind the veil: the read of the slow folder is abandoned.
  local before tries=0 stopped_test="r['width'] $2 and r['flash'] == '$stopped' and not r['flashCut'] and r['flashTitle'] == '$stopped'"
  type_text slowpoke
  before=$(traced_count 'key "Enter"')
  keys Return
  until_within "$STEP_SECONDS" more_enters "$before" || fail "the page did not take Return in $STEP_SECONDS s"
  # The veil shows a moment after the page took Return; an Escape before it does not
  # stop the read, so Escape is pressed again while the page has not flashed that it
  # stopped, as long as the slow read (8 s) lasts. (A further key would clear the flash,
  # so the footer, which is traced a moment later, is waited for only once it flashed.)
  flashed_stop() { grep -qxF "page: flash $stopped" "$log"; }
  while :; do
    sleep 0.3
    keys Escape
    tries=$((tries + 1))
    until_within 1 flashed_stop && break
    [ "$tries" -lt 6 ] || fail "$tries Escapes behind the veil and no flash \"$stopped\"; the last footer: $(grep '^page: footer ' "$log" | tail -1)"
  done
  WAIT=$STEP_SECONDS wait_trace footer "$stopped_test"
  shot "footer-stopped-$size"
  # A folder that cannot be opened: the core's message, whole.
  type_text locked
  keys Return
  wait_trace footer "r['width'] $2 and r['flash'].startswith('$HOME/locked') and 'Permission denied' in r['flash'] and not r['flashCut'] and not r['hintsCut'] and r['hintsShown'] < r['hintsTotal']"
  shot "footer-failed-$size"
}

check_keys() {  # SIZE WIDTH_TEST STRIP_TEST
  local size=$1 hidden="c['label'].startswith('Show hidden files in new panels')"
  FROM=$(($(wc -l <"$log") + 1))
  # A key clears the flash: the status and the strip, which shows whole items only.
  keys Home
  wait_trace footer "r['width'] $2 and r['flash'] == '' and not r['hintsCut'] and $3"
  shot "strip-$size"
  # The viewer on the long text (the cursor typed to it): PageDown scrolls the text, which
  # holds the focus.
  type_text lon
  keys shift+F3
  # PageDown until it scrolls: the first ones may come before the text is shown.
  local scrolled="r['mode'] == 1 and r['focused'] and r['top'] > 100 and r['max'] > 20000 and r['max'] > r['top']"
  for _ in $(seq 1 40); do
    trace_has viewer "$scrolled" && break
    keys Next
    sleep 0.5
  done
  wait_trace viewer "$scrolled"
  shot "viewer-pagedown-$size"
  keys Escape
  # Settings: a click on a check box, then Escape closes the dialog.
  keys ctrl+comma
  wait_trace dialog "r['title'] == 'Settings' and r['open']"
  local view at="" before="" cx cy checked clickable=""
  view=$(last_trace dialog "r['title'] == 'Settings' and r['open']" "r['view']")
  box_at() {
    last_trace dialog "r['title'] == 'Settings' and r['open']" \
      "' '.join(f\"{c['x']} {c['y']} {c['checked']} {c['clickable']}\" for c in r['checks'] if $hidden)"
  }
  for _ in $(seq 1 60); do
    at=$(box_at)
    read -r cx cy checked clickable <<<"$at" || true
    # Clickable, and no longer moving (the wheel scrolls smoothly).
    [ "$clickable" = True ] && [ "$at" = "$before" ] && break
    # Below the end of the dialog's scrolling body: the wheel over the dialog brings it up.
    [ "$clickable" = True ] || xdotool mousemove --window "$wid" $((${size%x*} / 2)) $((view / 2)) click 5
    before=$at
    sleep 0.3
  done
  [ "$clickable" = True ] && [ "$at" = "$before" ] || fail "the check box cannot be clicked at $size: $at"
  # The page's coordinates start below the window's menu bar, which takes the rest of its height.
  local menu
  menu=$(( $(xwininfo -id "$wid" | awk '/Height:/ {print $2}') - view ))
  xdotool mousemove --window "$wid" "$cx" $((cy + menu)) click 1
  local flipped=True
  [ "$checked" = True ] && flipped=False
  wait_trace dialog "r['title'] == 'Settings' and r['open'] and any(c['checked'] == $flipped for c in r['checks'] if $hidden)"
  keys Escape
  wait_trace dialog "r['title'] == 'Settings' and not r['open']"
  # The keys are the page's again: F2 refreshes, and its flash is drawn after the dialog went.
  keys F2
  wait_trace footer "r['flash'] == 'Refreshed'"
  shot "settings-escaped-$size"
}

check_footer 1280x800 '> 1200'
check_keys 1280x800 '> 1200' "r['hintsShown'] >= 10"

xdotool windowsize "$wid" 900 500
wait_trace footer "r['width'] < 900"
check_footer 900x500 '< 900'
check_keys 900x500 '< 900' "3 <= r['hintsShown'] < r['hintsTotal']"
echo "page look test passed; screenshots in $artifacts"

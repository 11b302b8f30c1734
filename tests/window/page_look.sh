#!/usr/bin/env bash
# The real program under Xvfb, its page traced (OVK_TRACE_PAGE=1), under LANG=C.UTF-8:
# at 1280 x 800 and at 900 x 500 the footer shows "Stopped waiting; still in <home>"
# whole after Escape behind the "Reading" veil, and a failed open's message whole;
# names sort in the page's collation order, not by character code. Screenshots of
# each footer go to the artifacts folder.
#   page_look.sh PROGRAM SLOW_FOLDER_LIBRARY ARTIFACTS_DIR
set -euo pipefail
app=${1:?usage: page_look.sh PROGRAM SLOW_FOLDER_LIBRARY ARTIFACTS_DIR}
slowlib=${2:?}
artifacts=${3:?}

if [ -z "${OVK_IN_XVFB:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/runtime" "$artifacts"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
         XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 OVK_IN_XVFB=1 \
         OVK_WORK="$work" LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work=$OVK_WORK
log="$work/app.log"
fail() { echo "FAIL: $*" >&2; echo "--- program output:" >&2; cat "$log" >&2 || true; exit 1; }
trap 'fail "a command failed at line $LINENO"' ERR

# The home folder: a folder whose reads take long, two folders that vanish before
# they are opened, and a folder of names whose order depends on the collation.
mkdir -p "$HOME/names" "$HOME/slowpoke" "$HOME/gone1" "$HOME/gone2"
for n in b a10 a9 A1 Dir10 dir9 Ecole émile File1 file2; do : >"$HOME/names/$n"; done

OVK_TRACE_PAGE=1 OVK_TEST_SLOW_FOLDER=slowpoke OVK_TEST_SLOW_MS=8000 LD_PRELOAD="$slowlib" "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap 'cleanup; rm -rf "$work"' EXIT
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name '^Orvane Kestrune$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled \"Orvane Kestrune\""

# The last trace line of a kind ("painted", "footer") that satisfies a Python test
# over its JSON record `r`; waits up to 20 s for it.
wait_trace() {  # KIND PYTHON_TEST
  for _ in $(seq 1 200); do
    if grep "^page: $1 " "$log" | sed "s/^page: $1 //" | python3 -c "
import json, sys
ok = False
for line in sys.stdin:
    r = json.loads(line)
    if $2: ok = True
sys.exit(0 if ok else 1)" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "no trace line \"$1\" with $2"
}

keys() { xdotool key --clearmodifiers --delay 40 "$@"; }
type_text() { xdotool type --delay 40 "$1"; }
shot() { import -window "$wid" "$artifacts/$1.png" || fail "no screenshot $1"; }

home_rows="r['shown'][:4] == ['..', 'gone1', 'gone2', 'names']"
wait_trace painted "r['side'] == 'left' and r['path'] == '$HOME' and $home_rows"
xdotool windowfocus "$wid" || true
# A click on the left panel's first row gives the page the keyboard.
xdotool mousemove --window "$wid" 120 90 click 1
sleep 0.3

# Under LANG=C.UTF-8 the names still sort in the collation's order.
type_text names
keys Return
wait_trace painted "r['path'] == '$HOME/names' and r['shown'] == ['..', 'A1', 'a9', 'a10', 'b', 'dir9', 'Dir10', 'Ecole', 'émile', 'File1', 'file2']"
keys BackSpace
wait_trace painted "r['path'] == '$HOME' and r['cursor'] == 'names'"
rmdir "$HOME/gone1" "$HOME/gone2"

check_footer() {  # SIZE GONE_FOLDER
  local size=$1 gone=$2 stopped="Stopped waiting; still in $HOME"
  # Escape behind the veil: the read of the slow folder is abandoned.
  type_text slowpoke
  keys Return
  sleep 1.5
  keys Escape
  wait_trace footer "r['flash'] == '$stopped' and not r['flashCut'] and r['flashTitle'] == '$stopped'"
  shot "footer-stopped-$size"
  # A folder that is gone by the time it is opened: the core's message, whole.
  type_text "$gone"
  keys Return
  wait_trace footer "r['flash'].startswith('$HOME/$gone') and 'No such file' in r['flash'] and not r['flashCut'] and r['hintsCut']"
  shot "footer-failed-$size"
}

check_footer 1280x800 gone1
xdotool windowsize "$wid" 900 500
for _ in $(seq 1 30); do
  [ "$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')" = "900x500" ] && break
  sleep 0.1
done
wait_trace footer "r['width'] < 900"
check_footer 900x500 gone2
echo "page look test passed; screenshots in $artifacts"

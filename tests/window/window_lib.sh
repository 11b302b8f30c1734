# Shared by the window tests that run the program inside their own Xvfb: entering that
# Xvfb, failing with the program's output, waiting for a condition, and finding the
# program's window. fail needs $log; wait_for_window also needs $pid.
#
# Every wait is a condition with a deadline fit for a loaded two-core machine: START_SECONDS
# for the program (or a server) to come up, STEP_SECONDS for one step inside it. wait_for
# uses WAIT_SECONDS, STEP_SECONDS unless the script sets it.
START_SECONDS=60
STEP_SECONDS=20

# Runs SCRIPT ARGS... again inside an Xvfb of its own (SCREEN is WIDTHxHEIGHT) with a
# temporary HOME, XDG folders and runtime dir under one folder, which is removed when the
# run ends; exits with the run's status. Inside that run it only sets $work to the folder.
in_own_xvfb() {  # SCREEN SCRIPT ARGS...
  if [ -n "${OVK_IN_XVFB:-}" ]; then
    work=$OVK_WORK
    return 0
  fi
  local screen=$1 rc=0
  shift
  work=$(mktemp -d)
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  (
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
           XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 OVK_IN_XVFB=1 \
           OVK_WORK="$work" LANG=C.UTF-8
    # Xvfb takes a free display itself and writes its number once it accepts connections
    # (a number picked beforehand can still be held by an Xvfb that is ending). -noreset:
    # by default the server resets when its last client leaves (the probe below, or the
    # program between two starts), and a client connecting during that reset is refused.
    # -r: no key repeats. A key the suite presses is released a moment later, but on a
    # loaded machine that moment can outlast the repeat delay, and the held key repeats.
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset -r 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    xvfb_up() { [ -s "$work/display" ] || ! kill -0 "$xvfb" 2>/dev/null; }
    until_within "$START_SECONDS" xvfb_up
    if [ ! -s "$work/display" ]; then
      echo "FAIL: Xvfb did not start within $START_SECONDS s" >&2
      cat "$work/xvfb.log" >&2
      kill "$xvfb" 2>/dev/null
      exit 1
    fi
    export DISPLAY=":$(cat "$work/display")"
    unset WAYLAND_DISPLAY
    # The program starts only once a client can open the display.
    display_open() { xdotool getdisplaygeometry >/dev/null 2>&1; }
    if ! until_within "$START_SECONDS" display_open; then
      echo "FAIL: Xvfb on $DISPLAY accepted no client within $START_SECONDS s" >&2
      cat "$work/xvfb.log" >&2
      kill "$xvfb" 2>/dev/null
      exit 1
    fi
    status=0
    "$@" || status=$?
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    exit "$status"
  ) || rc=$?
  # A test may leave read-only folders behind.
  chmod -R u+w "$work" 2>/dev/null || true
  remove_tree "$work"
  exit "$rc"
}

# Removes a test's folder. A process of the program's that is still ending (the web
# view's, writing its shader cache) may add to it for a moment, so removing is tried
# again within STEP_SECONDS; whatever is left then stays, and never fails the test.
quiet_rm() { rm -rf "$1" 2>/dev/null; }
remove_tree() {  # PATH
  until_within "$STEP_SECONDS" quiet_rm "$1" || true
}

fail() { echo "FAIL: $*" >&2; echo "--- program output:" >&2; cat "$log" >&2 || true; exit 1; }

# Runs TEST... every 50 ms until it succeeds (status 0) or SECONDS have passed (status 1).
# The test runs once more after the deadline, so a slow start that just made it counts.
until_within() {  # SECONDS TEST...
  local end=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

# Sets $wid to the main window once it is visible; fails when the program ends first.
main_window() {
  wid=$(xdotool search --onlyvisible --name '^Orvane Kestrune$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && return 0
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared"
  return 1
}
wait_for_window() {
  wid=""
  until_within "$START_SECONDS" main_window || fail "no window titled \"Orvane Kestrune\" after $START_SECONDS s"
}

# The main window's size as WIDTHxHEIGHT.
window_size() { xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }

# Visible windows of the program: the main window, plus one while a menu is open.
windows() { xdotool search --onlyvisible --class orvane-kestrune 2>/dev/null | wc -l; }

wait_for() {  # DESCRIPTION TEST...
  local what=$1
  shift
  until_within "${WAIT_SECONDS:-$STEP_SECONDS}" "$@" || fail "waited ${WAIT_SECONDS:-$STEP_SECONDS} s in vain for $what"
}

traced() { grep -q "^page: $1" "$log"; }
# How many trace lines match.
traced_count() { grep -c "^page: $1" "$log" || true; }
more_traced() { [ "$(traced_count "$1")" -gt "$2" ]; }
# Dialogs are traced once drawn, by then holding the keyboard focus: a key sent after
# `wait_dialog "$before"` (BEFORE from `dialogs_traced` ahead of the key that opens it)
# reaches the new dialog.
dialogs_traced() { traced_count 'dialog {.*"open":true'; }
wait_dialog() { wait_for "a dialog to be drawn" more_traced 'dialog {.*"open":true' "$1"; }

# Both panels have painted their first listing (the start sequence has read them).
panels_painted() { traced 'painted {"side":"left"' && traced 'painted {"side":"right"'; }

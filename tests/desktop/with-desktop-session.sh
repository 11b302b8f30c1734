#!/bin/sh
# with-desktop-session.sh COMMAND [ARGS...]
# Runs COMMAND on an X display of its own (Xvfb, any free number) inside a D-Bus session
# bus of its own that starts none of the machine's services (the suite's mocks are the
# only file manager and previewer it sees), with fresh XDG data, config and cache
# folders, so desktop tests work on a machine without a display, whatever desktop it
# has, and leave the user's settings alone.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ovk-session.XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  # The session's gvfs may have mounted its FUSE folder under the cache, and it leaves
  # with the session a moment later: detach it, and never fail the run on what is left.
  for fuse in fusermount3 fusermount; do
    command -v "$fuse" >/dev/null 2>&1 && "$fuse" -u -z "$scratch/cache/gvfs" 2>/dev/null || true
  done
  rm -rf "$scratch" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/services"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export GDK_BACKEND=x11

# Xvfb picks a free display and writes its number once it accepts connections; on a
# loaded machine that may take a while, so it gets a minute. -noreset keeps it from
# resetting (and refusing clients meanwhile) whenever its last client leaves; -r keeps a
# pressed key from repeating when its release is late on a loaded machine.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -r 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
deadline=$(($(date +%s) + 60))
while [ ! -s "$scratch/display" ]; do
  if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    [ -s "$scratch/display" ] && break
    echo "with-desktop-session: Xvfb did not start in 60 s" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY

status=0
"$(dirname "$0")/../support/with-session-bus.sh" "$scratch/services" "$@" || status=$?
exit "$status"

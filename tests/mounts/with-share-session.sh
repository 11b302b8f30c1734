#!/bin/sh
# with-share-session.sh COMMAND [ARGS...]
# Runs COMMAND inside a D-Bus session bus of its own with a fresh XDG_RUNTIME_DIR (0700),
# so the gvfs daemons it starts, their FUSE folder and every share they mount belong to
# this run alone and go with it. A FUSE folder left behind is unmounted before the
# scratch folder is removed.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ovk-shares.XXXXXX")
cleanup() {
  if [ -d "$scratch/run/gvfs" ] && grep -q " $scratch/run/gvfs " /proc/self/mountinfo 2>/dev/null; then
    fusermount3 -u -z "$scratch/run/gvfs" 2>/dev/null || umount -l "$scratch/run/gvfs" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run"
chmod 700 "$scratch/run"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"

#!/bin/sh
# with-share-session.sh COMMAND [ARGS...]
# Runs COMMAND inside a D-Bus session bus of its own with a fresh XDG_RUNTIME_DIR (0700),
# so the gvfs daemons it starts, their FUSE folder and every share they mount belong to
# this run alone and go with it. The bus can start gvfs's daemon and its metadata store,
# and none of the machine's other services. A FUSE folder left behind is unmounted
# before the scratch folder is removed.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ovk-shares.XXXXXX")
cleanup() {
  if [ -d "$scratch/run/gvfs" ] && grep -q " $scratch/run/gvfs " /proc/self/mountinfo 2>/dev/null; then
    fusermount3 -u -z "$scratch/run/gvfs" 2>/dev/null || umount -l "$scratch/run/gvfs" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run" "$scratch/services"
chmod 700 "$scratch/run"
for service in org.gtk.vfs.Daemon org.gtk.vfs.Metadata; do
  [ -f "/usr/share/dbus-1/services/$service.service" ] &&
    ln -s "/usr/share/dbus-1/services/$service.service" "$scratch/services/$service.service"
done
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

status=0
"$(dirname "$0")/../support/with-session-bus.sh" "$scratch/services" "$@" || status=$?
exit "$status"

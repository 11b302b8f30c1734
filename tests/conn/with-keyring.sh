#!/bin/sh
# with-keyring.sh COMMAND [ARGS...]
# Runs COMMAND inside a D-Bus session bus of its own that holds an unlocked keyring
# (gnome-keyring's Secret Service, password "pw") and starts none of the machine's
# services, with fresh XDG folders, so secret tests never touch the user's keyring. The
# keyring daemon is stopped by its PID.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ovk-keyring.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT INT TERM

mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run" "$scratch/services"
chmod 700 "$scratch/run"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run" KEYRING_LOG="$scratch/keyring.log"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

status=0
"$(dirname "$0")/../support/with-session-bus.sh" "$scratch/services" sh -c '
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >"$KEYRING_LOG" 2>&1 &
  keyring=$!
  deadline=$(($(date +%s) + 60))
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$keyring" 2>/dev/null; then
      echo "with-keyring: the keyring did not start in 60 s" >&2
      cat "$KEYRING_LOG" >&2
      kill "$keyring" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"
' with-keyring "$@" || status=$?
exit "$status"

#!/bin/sh
# The suites' private session bus: it starts the services of the folder it is given and
# none that the machine or the user installed (those folders are planted here through
# XDG_DATA_DIRS and XDG_DATA_HOME, where a standard session bus looks), and it is not the
# bus of the session it was started from.
#   session_bus_test.sh SOURCE_DIR
set -eu
source_dir=${1:?usage: session_bus_test.sh SOURCE_DIR}
root=$(mktemp -d "${TMPDIR:-/tmp}/ovk-bus-test.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
fail() { echo "FAIL: $*"; exit 1; }

service() {  # FOLDER NAME
  mkdir -p "$1"
  printf '[D-BUS Service]\nName=%s\nExec=/bin/false\n' "$2" > "$1/$2.service"
}
service "$root/own" org.example.OvkOwn
service "$root/machine/dbus-1/services" org.example.OvkMachine
service "$root/home/dbus-1/services" org.example.OvkUser

names=$(XDG_DATA_DIRS="$root/machine" XDG_DATA_HOME="$root/home" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$source_dir/tests/support/with-session-bus.sh" "$root/own" \
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ListActivatableNames 2>&1) || fail "the bus did not answer: $names"
activatable=$(printf '%s\n' "$names" | sed -n 's/^ *string "\(.*\)"$/\1/p' | sort | tr '\n' ' ')
[ "$activatable" = "org.example.OvkOwn org.freedesktop.DBus " ] ||
  fail "activatable names: $activatable (reply: $names)"

out=$("$source_dir/tests/support/with-session-bus.sh" "$root/none" true 2>&1) && fail "a missing folder was taken: $out"
echo "the private session bus starts only its own folder's services"

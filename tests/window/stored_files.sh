#!/usr/bin/env bash
# The real program under Xvfb with hostile stored files, and as a second launch.
# - bridge-token.json holds an object nested 100,000 deep: the window starts and stays
#   up, its bridge starts, and the file is left byte for byte as it was; the bridge
#   commands run through the real router (ovk-invoke) end normally and leave it too.
# - connections.json is a FIFO: list_connections answers at once that it is not a
#   regular file, and the window goes on answering.
# - A second launch with the same configuration raises the first window and ends; one
#   with another configuration folder opens its own window beside it.
#   stored_files.sh PROGRAM OVK_INVOKE            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: stored_files.sh PROGRAM OVK_INVOKE}
invoke=${2:?usage: stored_files.sh PROGRAM OVK_INVOKE}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app" "$invoke"
WAIT_TRIES=600  # 30 s: a loaded machine starts the window and its bridge slowly
log="$work/app.log"
config="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
token="$config/bridge-token.json"
pid=""
other=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$other" ] && kill "$other" 2>/dev/null || true
}
trap cleanup EXIT

mkdir -p "$config"
chmod 700 "$config"
python3 -c 'import sys; n = 100000; sys.stdout.write("{\"port\":18671,\"deep\":" + "[" * n + "]" * n + "}")' > "$token"
cp "$token" "$work/token-before.json"
mkfifo "$config/connections.json"

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
wait_for_window
# The start-up reads the token file and starts the bridge with a token it made (the
# over-deep file reads as no settings): wait until the bridge runs, then the window is
# past the point where the old start-up died.
# The TCP ports process PID listens on, one a line.
listening_ports() {
  local inodes hex
  inodes=$(find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sed 's/^socket:\[\(.*\)\]$/\1/' | sort -u | tr '\n' ' ' || true)
  [ -n "${inodes// /}" ] || return 0
  for hex in $(awk -v list="$inodes" 'BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
                   FNR > 1 && $4 == "0A" && ($10 in want) { split($2, p, ":"); print p[2] }' /proc/net/tcp /proc/net/tcp6); do
    printf '%d\n' "0x$hex"
  done
}
# The media server and the bridge both listen.
bridge_running() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended (status $(wait "$pid"; echo $?))"
  [ "$(listening_ports "$pid" | sort -u | wc -l)" -ge 2 ]
}
wait_for "the window's start-up to finish" bridge_running
kill -0 "$pid" 2>/dev/null || fail "the program ended"
cmp -s "$token" "$work/token-before.json" || fail "the start-up rewrote the over-deep token file"

# The bridge commands through the router, as the page would call them.
run_invoke() {  # NAME ARGS: prints stdout, sets $status
  status=0
  out=$(timeout 60 "$invoke" "$1" "$2" 2>"$work/invoke.err") || status=$?
}
# A save that cannot be stored says why, and the file stays as it is.
run_invoke rescue_set_autostart '{"autostart":false,"port":9000}'
[ "$status" = 1 ] && grep -q 'bridge-token.json: nested too deeply to be read, so it is kept as it is' "$work/invoke.err" ||
  fail "rescue_set_autostart: status $status, $out $(cat "$work/invoke.err")"
run_invoke rescue_autostart '{}'
[ "$status" = 0 ] && [ "$out" = "true" ] || fail "rescue_autostart: status $status, $out $(cat "$work/invoke.err")"
run_invoke rescue_bridge_start '{"port":0}'
[ "$status" = 0 ] || fail "rescue_bridge_start: status $status, $(cat "$work/invoke.err")"
case "$out" in *'"running":true'*) ;; *) fail "rescue_bridge_start answered $out" ;; esac
cmp -s "$token" "$work/token-before.json" || fail "a bridge command rewrote the over-deep token file"

# A FIFO at connections.json: refused at once, never waited on.
run_invoke list_connections '{}'
[ "$status" = 1 ] || fail "list_connections on a FIFO: status $status, $out"
grep -qx "$config/connections.json: not a regular file" "$work/invoke.err" || \
  fail "list_connections on a FIFO said: $(cat "$work/invoke.err")"
run_invoke save_connection '{"connection":{"id":"","name":"x","kind":"sftp"}}'
[ "$status" = 1 ] && grep -qx "$config/connections.json: not a regular file" "$work/invoke.err" || \
  fail "save_connection over a FIFO: status $status, $out $(cat "$work/invoke.err")"
[ -p "$config/connections.json" ] || fail "the FIFO was replaced"

# A second launch with the same configuration: the first window is raised, the second
# process ends at once with status 0, and still one window is shown.
second=0
timeout 60 "$app" >"$work/second.log" 2>&1 || second=$?
[ "$second" = 0 ] || fail "the second launch ended with status $second: $(cat "$work/second.log")"
grep -q "is already running: its window was raised" "$work/second.log" || fail "the second launch said: $(cat "$work/second.log")"
raised() { grep -q "^shell: raised for a second launch$" "$log"; }
wait_for "the first window to be raised" raised
kill -0 "$pid" 2>/dev/null || fail "the first window ended"
[ "$(xdotool search --onlyvisible --name '^Orvane Kestrune$' | wc -l)" = 1 ] || fail "more than one window is shown"

# Another configuration folder is another instance: its own window beside the first.
XDG_CONFIG_HOME="$work/other-config" "$app" >"$work/other.log" 2>&1 &
other=$!
two_windows() {
  kill -0 "$other" 2>/dev/null || fail "the launch with another configuration ended: $(cat "$work/other.log")"
  [ "$(xdotool search --onlyvisible --name '^Orvane Kestrune$' | wc -l)" = 2 ]
}
wait_for "a second window for another configuration" two_windows
echo "stored files window test passed"

#!/usr/bin/env bash
# The real program under Xvfb with a temporary config dir holding a rescue file and a
# bridge-token.json with autostart false: at start-up a queued item turns pending, a
# failed item whose file now verifies turns verified (approved, as it asked for deletion
# after the download), and verified downloads are filed; nothing listens and the token
# file stays as it was. Then again with autostart on and a free preferred port: the
# bridge listens there and the token file gains a token.
#   rescue_start.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: rescue_start.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
log="$work/app.log"
config="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
store="$config/photos-rescue.json"
photos="$work/Photos"
pid=""
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2; cat "$log" >&2 || true
  echo "--- rescue file:" >&2; cat "$store" >&2 || true
  echo "--- token file:" >&2; cat "$config/bridge-token.json" >&2 || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  exit 1
}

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

# The ports PID listens on besides the viewer's media server (its port is traced).
media_port() { sed -n 's|^shell: media server on http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$log" | tail -1; }
bridge_ports() {
  local media
  media=$(media_port)
  [ -n "$media" ] || fail "the program did not start its media server"
  listening_ports "$1" | grep -vx "$media" || true
}

# A port no socket on this machine uses, in any state, below the kernel's ephemeral range:
# a port from that range can become some other test's outgoing connection between this
# pick and the program's bind, and the bridge would then rightly fall back to another.
free_port() {
  local p low
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range
  [ "$low" -gt 12000 ] || low=32768
  while :; do
    p=$((10000 + RANDOM % (low - 10000)))
    printf -v hex '%04X' "$p"
    awk -v h="$hex" 'FNR > 1 { split($2, a, ":"); if (a[2] == h) found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6 || { echo "$p"; return; }
  done
}

# The status line and body of GET /health on 127.0.0.1:PORT.
health() {
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" >&3
  timeout 5 cat <&3
  exec 3<&-
}

mkdir -p "$config" "$work/dl"
chmod 700 "$config"
printf '{"autostart": false}\n' > "$config/bridge-token.json"
cp "$config/bridge-token.json" "$work/token-before.json"
convert -size 64x48 gradient:red-blue -seed 5 +noise Gaussian "$work/pic.ppm"
cjpeg -outfile "$work/dl/whole.jpg" "$work/pic.ppm"
cp "$work/dl/whole.jpg" "$work/dl/IMG_5.jpg"
size=$(stat -c %s "$work/dl/whole.jpg")

item() {  # KEY STATE LOCAL_PATH SIZE VERDICT DEST DELETE_AFTER ATTEMPTS DETAIL
  jq -n --arg k "$1" --arg s "$2" --arg p "$3" --argjson size "$4" --arg v "$5" --arg d "$6" \
        --argjson del "$7" --argjson att "$8" --arg det "$9" \
    '{media_key: $k, size_bytes: $size, state: $s, local_path: $p, verdict: $v, detail: $det,
      dest_dir: $d, delete_after: $del, attempts: $att}'
}
{
  item queued queued "" 1000 "" "$photos" true 2 "network"
  item failed failed "$work/dl/whole.jpg" "$size" truncated "$photos" true 0 "earlier"
  item verified verified "$work/dl/IMG_5.jpg" "$size" ok "$photos" false 0 ""
} | jq -s . > "$store"

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
filed() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  [ -f "$photos/IMG_5.jpg" ] && [ -f "$photos/whole.jpg" ] && \
    jq -e 'all(.[]; .file_error == "") and ([.[] | select(.local_path | startswith("'"$photos"'/"))] | length == 2)' \
       "$store" >/dev/null 2>&1
}
# What the checks below find wrong is their own message; the wait only bounds the start-up.
until_within "$START_SECONDS" filed || true

field() { jq -r --arg k "$1" ".[] | select(.media_key == \$k) | $2" "$store"; }
[ "$(field queued .state)" = "pending" ] || fail "the queued item is $(field queued .state), expected pending"
[ "$(field queued '[.dest_dir, .delete_after, .attempts, .detail] | tostring')" = '["",false,0,""]' ] || \
  fail "the interrupted request was not dropped"
[ "$(field failed .state)" = "verified" ] || fail "the failed item is $(field failed .state), expected verified"
[ "$(field failed .approved)" = "true" ] || fail "the re-verified item was not approved"
[ "$(field failed .verdict)" = "ok" ] || fail "the re-verified item's verdict is $(field failed .verdict)"
[ "$(field failed .local_path)" = "$photos/whole.jpg" ] || fail "the re-verified download was not filed"
[ "$(field verified .local_path)" = "$photos/IMG_5.jpg" ] || fail "the verified download was not filed"
[ ! -e "$work/dl/IMG_5.jpg" ] && [ ! -e "$work/dl/whole.jpg" ] || fail "a filed download stayed in place"
cmp -s "$photos/IMG_5.jpg" "$photos/whole.jpg" || fail "a filed file changed"
[ "$(stat -c %a "$store")" = "600" ] || fail "the rescue file is $(stat -c %a "$store"), expected 600"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
seen_bridge=$(bridge_ports "$pid")
[ -z "$seen_bridge" ] || fail "with autostart false the program listens on $(tr '\n' ' ' <<<"$seen_bridge")"
cmp -s "$config/bridge-token.json" "$work/token-before.json" || fail "with autostart false the token file changed"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

# Autostart on, preferring a free port: the bridge listens there at launch.
port=$(free_port)
printf '{"autostart":true,"port":%s}\n' "$port" > "$config/bridge-token.json"
OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
# The ports are read once per try, and the last reading is both what is checked and
# what a failure names.
seen_ports=""
listens_on_port() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  seen_ports=$(listening_ports "$pid")
  grep -qx "$port" <<<"$seen_ports"
}
until_within "$START_SECONDS" listens_on_port || \
  fail "the bridge does not listen on port $port after $START_SECONDS s; the program listens on: $(tr '\n' ' ' <<<"$seen_ports")"
seen_bridge=$(bridge_ports "$pid" | sort -u)
[ "$seen_bridge" = "$port" ] || fail "the program listens on $(tr '\n' ' ' <<<"$seen_bridge"), expected only the bridge's $port"
answer=$(health "$port") || fail "no answer on port $port"
case "$answer" in
  "HTTP/1.1 200"*'"app":"orvane-kestrune"'*) ;;
  *) fail "/health answered: $answer" ;;
esac
jq -e --argjson p "$port" '.autostart == true and .port == $p and (.token | test("^[0-9a-f]{32}$")) and (.issued_ms > 0)' \
  "$config/bridge-token.json" >/dev/null || fail "the token file was not renewed with its settings kept"
[ "$(stat -c %a "$config/bridge-token.json")" = "600" ] || fail "the token file is not 600"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "rescue start-up test passed"

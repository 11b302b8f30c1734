#!/usr/bin/env bash
# The real program under Xvfb with stored files beyond their limits (bridge-token.json a
# JSON object of 200 MB holding one huge string, connections.json of 200 MB and
# photos-rescue.json one byte over its 1 GiB, both sparse): the window paints its page
# while they load, the process never holds them in memory, and none of them is lost.
# - bridge-token.json is too large: the bridge still starts with a token of its own, and
#   the large file is kept aside under "bridge-token.json.unreadable-<ms>", whole.
# - photos-rescue.json stays as it was, and the store names why it was not loaded.
# - list_connections fails "<file>: too large" and leaves the file.
#   large_stored_files.sh PROGRAM OVK_INVOKE            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: large_stored_files.sh PROGRAM OVK_INVOKE}
invoke=${2:?usage: large_stored_files.sh PROGRAM OVK_INVOKE}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app" "$invoke"
WAIT_SECONDS=60
PAINT_SECONDS=15  # the page of a loaded two-core machine, which reads no stored file first
MAX_RSS_KB=$((300 * 1024))
log="$work/app.log"
config="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
token="$config/bridge-token.json"
big=$((200 * 1024 * 1024))
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT

mkdir -p "$config"
chmod 700 "$config"
python3 -c '
import sys
n = int(sys.argv[2]) - len(b"{\"autostart\":true,\"pad\":\"\"}")
with open(sys.argv[1], "w") as f:
    f.write("{\"autostart\":true,\"pad\":\"")
    chunk = "x" * (1 << 20)
    while n > 0:
        f.write(chunk[:min(n, len(chunk))])
        n -= len(chunk)
    f.write("\"}")
' "$token" "$big"
token_sum=$(sha256sum < "$token")
truncate -s "$big" "$config/connections.json"
rescue_big=$((1024 * 1024 * 1024 + 1))
truncate -s "$rescue_big" "$config/photos-rescue.json"

started=$(date +%s.%N)
start_s=$SECONDS
OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
# The deadline counts from the start: a window shown late is a page painted late.
painted_in_time() {
  panels_painted && return 0
  [ $((SECONDS - start_s)) -le "$PAINT_SECONDS" ] || fail "the page was not painted within $PAINT_SECONDS s of the start"
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its page was painted"
  return 1
}
until_within "$PAINT_SECONDS" painted_in_time || fail "the page was not painted within $PAINT_SECONDS s of the start"
painted=$(date +%s.%N)
echo "page painted $(awk -v a="$started" -v b="$painted" 'BEGIN { printf "%.2f", b - a }') s after the start"
wait_for_window

# The media server and the bridge both listen once the start-up is through.
listening() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended (status $(wait "$pid"; echo $?))"
  [ "$(find "/proc/$pid/fd" -lname 'socket:*' 2>/dev/null | wc -l)" -ge 1 ] || return 1
  ls "$config"/bridge-token.json.unreadable-* >/dev/null 2>&1 && [ -s "$token" ]
}
wait_for "the bridge to start with a token of its own" listening
aside=$(ls "$config"/bridge-token.json.unreadable-*)
[ "$(sha256sum < "$aside")" = "$token_sum" ] || fail "the large token file was not kept whole"
grep -q '"token":"[0-9a-f]\{32\}"' "$token" || fail "the new token file holds: $(head -c 200 "$token")"
[ "$(stat -c %s "$config/photos-rescue.json")" = "$rescue_big" ] || fail "photos-rescue.json was changed"
problem=$(timeout 60 "$invoke" rescue_file_problem '{}' 2>"$work/invoke.err") || fail "rescue_file_problem: $(cat "$work/invoke.err")"
grep -q "photos-rescue.json was not loaded: it holds $rescue_big bytes" <<<"$problem" || \
  fail "rescue_file_problem answered: $problem"

status=0
timeout 60 "$invoke" list_connections '{}' >"$work/invoke.out" 2>"$work/invoke.err" || status=$?
[ "$status" = 1 ] && grep -qx "$config/connections.json: too large" "$work/invoke.err" || \
  fail "list_connections: status $status, $(cat "$work/invoke.out" "$work/invoke.err")"
[ "$(stat -c %s "$config/connections.json")" = "$big" ] || fail "connections.json was changed"

rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
echo "peak resident memory of the program: $rss kB"
[ "$rss" -lt "$MAX_RSS_KB" ] || fail "the program's peak resident memory reached $rss kB"
echo "large stored files window test passed"

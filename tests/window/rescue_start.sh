#!/usr/bin/env bash
# The real program under Xvfb with a temporary config dir holding a rescue file and a
# bridge-token.json with autostart false (so nothing binds a port): at start-up a queued
# item turns pending, a failed item whose file now verifies turns verified (approved, as
# it asked for deletion after the download), and verified downloads are filed.
#   rescue_start.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: rescue_start.sh PROGRAM}

if [ -z "${OVK_IN_XVFB:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
         XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 OVK_IN_XVFB=1 \
         OVK_WORK="$work"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$app"
fi

work=$OVK_WORK
log="$work/app.log"
config="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
store="$config/photos-rescue.json"
photos="$work/Photos"
pid=""
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2; cat "$log" >&2 || true
  echo "--- rescue file:" >&2; cat "$store" >&2 || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  exit 1
}

mkdir -p "$config" "$work/dl"
chmod 700 "$config"
printf '{"autostart": false}\n' > "$config/bridge-token.json"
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

"$app" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  [ -f "$photos/IMG_5.jpg" ] && [ -f "$photos/whole.jpg" ] && \
    jq -e 'all(.[]; .file_error == "") and ([.[] | select(.local_path | startswith("'"$photos"'/"))] | length == 2)' \
       "$store" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  sleep 0.1
done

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
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "rescue start-up test passed"

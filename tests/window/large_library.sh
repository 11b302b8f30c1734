#!/usr/bin/env bash
# The real program under Xvfb with a library of 200,000 items in photos-rescue.json: the
# window paints its panels while the store loads beside it, the rescue view (Ctrl+Shift+P)
# lists every item, largest first, and the file, already in the store's own form, is
# left as it was.
#   large_library.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: large_library.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
WAIT_SECONDS=240  # 200,000 items read, sent to the page and sorted on a loaded two-core machine
log="$work/app.log"
config="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
store="$config/photos-rescue.json"
count=200000
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT

mkdir -p "$config"
chmod 700 "$config"
printf '{"autostart": false}\n' > "$config/bridge-token.json"
# Every item with all its keys in the store's order and form, numbered as the store
# numbers them (one item a capture time), so that loading changes nothing. The largest
# is item 123456.
python3 - "$store" "$count" <<'PY'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
states = ["pending", "verified", "failed", "deleted"]
items = []
for i in range(count):
    st = states[i % 4]
    items.append({
        "media_key": "AF1Qip%010d" % i, "label": "IMG_%06d.JPG" % i, "size_text": "",
        "size_bytes": 9_000_000 if i == 123456 else 100_000 + (i * 7919) % 5_000_000,
        "taken_ms": 1_500_000_000_000 + i * 60_000, "taken_has_time": True, "state": st,
        "local_path": "" if st == "pending" else "/nowhere/IMG_%06d.JPG" % i,
        "downloaded_bytes": 0, "verdict": "truncated" if st == "failed" else "",
        "detail": "", "approved": False, "dest_dir": "", "delete_after": False, "attempts": 0,
        "file_error": "", "seq": 1})
with open(path, "w") as f:
    json.dump(items, f, indent=2, ensure_ascii=False)
PY
chmod 600 "$store"
sum=$(sha256sum < "$store")
echo "rescue file: $(stat -c %s "$store") bytes, $count items"

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
wait_for_window
wait_for "both panels to be painted" panels_painted
# The page holds the keyboard focus once the footer, the window's last lines, is clicked
# (it has no action of its own).
size=$(window_size)
xdotool mousemove --window "$wid" $((${size%x*} / 2)) $((${size#*x} - 6)) click 1
# The focus the click gives makes both panels read their folder again, and a key that
# comes meanwhile may wait for that and be dropped with it: the key is sent again until
# the view is open (once open, the view takes the key and does nothing with it).
opened() { traced 'rescue opened'; }
for attempt in 1 2 3 4 5; do
  xdotool key --delay 120 ctrl+shift+p
  WAIT_SECONDS=10 until_within 10 opened && break
done
wait_for "the rescue view to open" opened
listed() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended (status $(wait "$pid"; echo $?))"
  traced "rescue listed {\"rows\":$count,"
}
wait_for "the rescue view to list $count items" listed
line=$(grep "^page: rescue listed {\"rows\":$count," "$log" | head -1)
echo "$line"
grep -q '"first":"IMG_123456.JPG"' <<<"$line" || fail "the first row is not the largest item: $line"
grep -q '"shown":[1-9]' <<<"$line" || fail "the view drew no rows: $line"
[ "$(sha256sum < "$store")" = "$sum" ] || fail "loading the library changed its file"
grep -q "^rescue: " "$log" && fail "the store complained: $(grep '^rescue: ' "$log")"
rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
echo "peak resident memory of the program: $rss kB"
echo "large library window test passed"

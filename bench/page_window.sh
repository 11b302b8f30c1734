#!/usr/bin/env bash
# The real window under Xvfb (WebKitGTK, the real core): from the Enter key on a folder
# of 100,000 files (and one of 20,000) to its rows painted (the first screen the core
# chose from the names, when that came before the listing), and to the listing's rows
# painted, median over several runs,
# next to the core's own listing of the same folder in the columns form the page asks
# for (`ovk-invoke list_dir` with columns) less the tool's start-up (`ovk-invoke
# start_path`), the three timed in turn run by run so a change in the machine's load
# falls on all alike; and the reply's crossing of the web view: its size, core reply ->
# page receipt -> parsed -> entries; and the pixels on the screen (build/bench/ovk-pixel-timer
# sends the Enter key through XTest and grabs the window until it has settled): Enter ->
# first pixels changed, -> the rows on screen, -> settled, and the page's painted mark ->
# the rows on screen.
#   RUNS      timed runs of each (default 7)
#   OVK_APP   the window program to time (default: this tree's build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
app=${OVK_APP:-"$root/build/src/shell/orvane-kestrune"}
invoke="$root/build/tools/ovk-invoke"
timer="$root/build/bench/ovk-pixel-timer"
runs=${RUNS:-7}
source "$here/timing.bash"

if [ -z "${OVK_IN_XVFB:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
         XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 OVK_IN_XVFB=1 \
         OVK_WORK="$work"
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset -r" "$0" "$@"
fi
work=$OVK_WORK
log="$work/app.log"
# A window manager, as on a desktop: it decides the focus and frames the window.
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
fi

python3 - "$HOME" <<'PY'
import os, sys
home = sys.argv[1]
for folder, count in (("a100k", 100000), ("b20k", 20000)):
    d = os.path.join(home, folder)
    os.mkdir(d)
    for i in range(count):
        open(os.path.join(d, f"file{i:06d}" + (".jpg" if i % 7 == 0 else ".txt")), "w").close()
PY

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
trap 'kill $pid ${wm:-} 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name '^Orvane Kestrune$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "page_window: no window" >&2; exit 1; }

painted() { grep -c "^page: painted .*\"path\":\"$1\"" "$log" || true; }
wait_painted() {  # PATH COUNT
  for _ in $(seq 1 600); do
    [ "$(painted "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "page_window: $1 was not painted" >&2
  exit 1
}
wait_painted "$HOME" 1
xdotool windowfocus "$wid" || true
xdotool mousemove --window "$wid" 120 90 click 1
sleep 0.5

# Milliseconds of one run of a command line, appended to a file.
time_into() {  # FILE COMMAND
  local start end
  now_us_into start
  run_quiet "$2" || { echo "page_window: $2 failed" >&2; exit 1; }
  now_us_into end
  echo "$((end - start))" >>"$1"
}

echo "page_window: load average before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc); $runs runs each, alternated"
for folder in a100k b20k; do
  columns="'$invoke' list_dir '{\"path\":\"$HOME/$folder\",\"columns\":true}'"
  bash -c "$columns" >/dev/null   # warm-up
  for ((i = 1; i <= runs; i++)); do
    xdotool type --delay 40 "$folder"
    sleep 0.8   # the type-ahead text clears; Enter alone is timed
    # The moment the key is sent, on the clock the core's and the page's lines use.
    out=$("$timer" key "$wid" Return 400 15000 "$log" "page: ordered {\"side\":\"left\",\"path\":\"$HOME/$folder\"") ||
      { echo "page_window: the pixel timer saw no change: $out" >&2; exit 1; }
    read -r _ sent _ first _ big _ settled _ <<<"$out"
    printf '%.0f\n' "${sent}e6" >>"$work/enters"
    echo "$sent $first $big $settled" >>"$work/pixels-$folder"
    wait_painted "$HOME/$folder" "$i"
    sleep 1.5   # the full order is made
    before=$(painted "$HOME")
    xdotool key BackSpace
    wait_painted "$HOME" $((before + 1))
    time_into "$work/core-$folder" "$columns"
    time_into "$work/start-$folder" "'$invoke' start_path '{}'"
    sleep 0.5
  done
done
echo "page_window: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

for folder in a100k b20k; do
  python3 - "$log" "$HOME/$folder" "$folder" "$work/core-$folder" "$work/start-$folder" "$work/enters" \
    "$work/pixels-$folder" <<'PY'
import json, re, statistics, sys
log, path, name, core_file, start_file, sent_keys, pixels_file = sys.argv[1:8]
pixels = {}
for line in open(pixels_file):
    sent, first, big, settled = line.split()
    pixels[round(float(sent))] = tuple(None if v == "-" else float(v) for v in (first, big, settled))
read_ms = lambda f: [int(x) / 1000 for x in open(f).read().split()]
core_runs, start_runs = read_ms(core_file), read_ms(start_file)
core_ms, start_ms = statistics.median(core_runs), statistics.median(start_runs)
core = core_ms - start_ms
lines = open(log, encoding="utf-8", errors="replace").read().splitlines()
# Page lines reach the log through the shell, so the log's order is not the order
# of events: pair them by their wall-clock stamps. Enter is timed from the moment
# the script sent it; the page's line says when the page received it.
enters = sorted(int(x) / 1e6 for x in open(sent_keys).read().split())
keys, calls, sent, received, painted, ordered, accepted, previewed = [], [], [], [], [], [], [], []
frames = {}
for line in lines:
    if line.startswith('page: key "Enter" at '):
        keys.append(float(line.split()[-1]))
    elif m := re.match(r"shell: call list_dir received ([\d.]+)", line):
        calls.append(float(m.group(1)))
    elif m := re.match(r"shell: reply list_dir (\d+) bytes sent ([\d.]+)", line):
        if int(m.group(1)) > 100000:
            sent.append((float(m.group(2)), int(m.group(1))))
    elif m := re.match(r"page: reply list_dir (\d+) chars received ([\d.]+) parsed ([\d.]+) decoded ([\d.]+)", line):
        if int(m.group(1)) > 100000:
            received.append((float(m.group(2)), float(m.group(3)), float(m.group(4))))
    elif line.startswith("page: accepted "):
        r = json.loads(line.split(" ", 2)[2])
        if r["path"] == path:
            accepted.append(r["at"])
    elif line.startswith("page: previewed "):
        r = json.loads(line.split(" ", 2)[2])
        if r["path"] == path:
            previewed.append(r["at"])
    elif line.startswith(("page: painted ", "page: ordered ")):
        r = json.loads(line.split(" ", 2)[2])
        if r["path"] == path:
            if line.startswith("page: painted "):
                painted.append(r["at"])
                if r.get("frame"):
                    frames[r["at"]] = (r.get("updated"), r["frame"])
            else:
                ordered.append(r["at"])
runs = []
for p in sorted(painted):
    before = [e for e in enters if e < p]
    if not before:
        continue
    r = {"enter": before[-1], "painted": p}
    # The first screen the core chose from the names, when it was painted before the listing.
    f = [x for x in previewed if r["enter"] < x <= p]
    r["first"] = f[0] if f else p
    s = [x for x in sent if r["enter"] < x[0] < p]
    v = [x for x in received if s and s[0][0] - 50 <= x[0] <= p]
    o = [x for x in ordered if x >= p]
    k = [x for x in keys if r["enter"] <= x <= p]
    if s and v and k:
        r["key"] = k[0]
        r["sent"], r["bytes"] = s[0]
        r["received"], r["parsed"], r["decoded"] = v[0]
        if o:
            r["ordered"] = o[0]
        c = [x for x in calls if r["key"] <= x <= r["sent"]]
        if c:
            r["call"] = c[-1]
        a = [x for x in accepted if r["decoded"] <= x <= p]
        if a:
            r["accepted"] = a[0]
        if p in frames:
            r["updated"], r["frame"] = frames[p]
        runs.append(r)
runs = [r for r in runs if {"enter", "key", "sent", "received", "painted"} <= r.keys()]
if not runs:
    sys.exit(f"page_window: no complete run for {name}")
med = lambda k: statistics.median(k(r) for r in runs)
total = med(lambda r: r["first"] - r["enter"])
listed = med(lambda r: r["painted"] - r["enter"])
previews = sum(1 for r in runs if r["first"] < r["painted"])
print(f"page_window: {name}: {len(runs)} runs, reply {runs[0]['bytes'] / 1e6:.2f} MB of JSON")
print(f"page_window: {name}: core list_dir in columns (ovk-invoke) median {core_ms:.1f} ms less its start-up "
      f"(start_path) median {start_ms:.1f} ms = {core:.1f} ms, over {len(core_runs)} runs each")
# Both paints against the one denominator, the core's own listing of the same runs: the
# first screen (the listing's rows where no first screen came before them), and the
# listing's own rows, which the goal is for.
goal = {"a100k": 1.5, "b20k": 2.0}.get(name)
print(f"page_window: {name}: Enter -> painted median, first screen {total:.1f} ms / listing's rows {listed:.1f} ms; "
      f"core's own listing {core:.1f} ms; ratios {total / core:.2f} / {listed / core:.2f}"
      + (f" (goal for the listing's rows at most {goal})" if goal else "")
      + f"; a first screen came before the listing in {previews} of {len(runs)} runs")
print(f"page_window: {name}: Enter -> page receipt of the key {med(lambda r: r['key'] - r['enter']):.1f} ms, "
      f"Enter -> core reply {med(lambda r: r['sent'] - r['enter']):.1f} ms, "
      f"reply -> page receipt {med(lambda r: r['received'] - r['sent']):.1f} ms, "
      f"JSON parse {med(lambda r: r['parsed'] - r['received']):.1f} ms, "
      f"columns -> entries {med(lambda r: r['decoded'] - r['parsed']):.1f} ms, "
      f"entries -> painted {med(lambda r: r['painted'] - r['decoded']):.1f} ms")
if all("call" in r for r in runs):
    print(f"page_window: {name}: the shell got the call {med(lambda r: r['call'] - r['enter']):.1f} ms after Enter; "
          f"call -> core reply in the window {med(lambda r: r['sent'] - r['call']):.1f} ms")
if all("accepted" in r for r in runs):
    print(f"page_window: {name}: of which entries -> first screen made {med(lambda r: r['accepted'] - r['decoded']):.1f} ms, "
          f"first screen made -> painted {med(lambda r: r['painted'] - r['accepted']):.1f} ms")
framed = [r for r in runs if "accepted" in r and "frame" in r]
if framed:
    fmed = lambda k: statistics.median(k(r) for r in framed)
    print(f"page_window: {name}: of which first screen made -> its frame begins {fmed(lambda r: r['frame'] - r['accepted']):.1f} ms, "
          f"frame -> painted {fmed(lambda r: r['painted'] - r['frame']):.1f} ms ({len(framed)} of the runs)")
    if all(r.get("updated") for r in framed):
        print(f"page_window: {name}: of which first screen made -> in the document {fmed(lambda r: r['updated'] - r['accepted']):.1f} ms, "
              f"-> its frame begins {fmed(lambda r: r['frame'] - r['updated']):.1f} ms")
# The pixels of the same runs, against the page's first mark (the first screen, else the
# listing's rows).
for r in runs:
    p = pixels.get(round(r["enter"]))
    if p:
        r["px_first"], r["px_big"], r["px_settled"] = p
px = [r for r in runs if r.get("px_big") is not None]
if px:
    pmed = lambda k: statistics.median(k(r) for r in px)
    print(f"page_window: {name}: pixels (XTest + MIT-SHM, {len(px)} runs): Enter -> first change {pmed(lambda r: r['px_first']):.1f} ms, "
          f"-> rows on screen (half the change) {pmed(lambda r: r['px_big']):.1f} ms, -> settled {pmed(lambda r: r['px_settled']):.1f} ms; "
          f"the page's mark -> rows on screen {pmed(lambda r: r['enter'] + r['px_big'] - r['first']):.1f} ms")
if all("ordered" in r for r in runs):
    print(f"page_window: {name}: Enter -> full order made median {med(lambda r: r['ordered'] - r['enter']):.1f} ms")
PY
done

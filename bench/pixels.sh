#!/usr/bin/env bash
# The window against its floor, timed by the pixels on the screen: Xvfb with a window
# manager, keys sent through XTest and the window grabbed through MIT-SHM about every
# millisecond (build/bench/ovk-pixel-timer), the floor being a minimal window of the same
# web engine with the same settings (build/bench/ovk-floor-window). Per action: key ->
# first pixels changed and key -> settled (the last change before a quiet spell), start
# -> painted, and the page's own "painted" mark -> the pixels; the memory of every
# process of each, idle and with 100,000 rows shown. Runs alternate floor and window, in
# each compositing mode, the modes alternating too.
#   RUNS      runs of each (default 5)
#   MODES     compositing modes (default "software accelerated")
#   OVK_APP   the window program to time (default: this tree's build)
#   ONLY      "viewer": only the viewer's opens (F3) and the floor's 1 MiB reply
#   KEEP      set: keep the work folder (logs, results) and name it
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
app=${OVK_APP:-"$root/build/src/shell/orvane-kestrune"}
floor="$root/build/bench/ovk-floor-window"
timer="$root/build/bench/ovk-pixel-timer"
runs=${RUNS:-5}
modes=${MODES:-"software accelerated"}
only=${ONLY:-}

if [ -z "${OVK_IN_XVFB:-}" ]; then
  work=$(mktemp -d)
  [ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
         XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 OVK_IN_XVFB=1 \
         OVK_WORK="$work"
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset -r" dbus-run-session -- "$0" "$@"
fi
work=$OVK_WORK
results="$work/results"
: >"$results"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "pixels: no window manager" >&2; exit 1; }

python3 - "$HOME" <<'PY'
import os, sys
home = sys.argv[1]
for folder, count in (("a100k", 100000), ("b20k", 20000)):
    d = os.path.join(home, folder)
    os.mkdir(d)
    for i in range(count):
        open(os.path.join(d, f"file{i:06d}" + (".jpg" if i % 7 == 0 else ".txt")), "w").close()
line = b"the quick brown fox jumps over the lazy dog, line of a large text file\n"
with open(os.path.join(home, "text.txt"), "wb") as f:
    f.write((line * (1048576 // len(line) + 1))[:1048576])
with open(os.path.join(home, "blob.bin"), "wb") as f:
    f.write(bytes((i * 7) % 256 for i in range(131072)))
PY

# Every process of a program: its own and its descendants (the engine's web and
# network processes).
family() {  # PID
  local all=("$1") i=0 p
  while [ $i -lt ${#all[@]} ]; do
    for p in $(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null); do all+=("$p"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
# "<label> <name>=<rss KiB>:<pss KiB> ..." of every process of a program, into the results.
memory() {  # PROGRAM MODE LABEL PID
  local line="mem $1 $2 $3" p name rss pss
  for p in $(family "$4"); do
    name=$(cat /proc/"$p"/comm 2>/dev/null) || continue
    rss=$(awk '/^VmRSS/ {print $2}' /proc/"$p"/status 2>/dev/null)
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
    line+=" ${name// /_}=${rss:-0}:${pss:-0}"
  done
  echo "$line" >>"$results"
}
stop() {  # PID
  kill "$1" 2>/dev/null || true
  for _ in $(seq 1 200); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
}
# A program started under the timer; sets $pid and $wid and records start -> painted.
start() {  # PROGRAM MODE TITLE LOG MARK COMMAND...
  local prog=$1 mode=$2 title=$3 out
  shift 3
  out=$("$timer" start "$title" 600 30000 "$@") || { echo "pixels: $prog did not start: $out" >&2; exit 1; }
  read -r _ pid _ wid _ spawned_at _ mapped _ painted <<<"$out"
  echo "time $prog $mode start $spawned_at $painted $painted $painted -" >>"$results"
}
# A key timed by its pixels: "time PROGRAM MODE ACTION SENT FIRST BIG SETTLED PIXELS".
key() {  # PROGRAM MODE ACTION KEYSYM [LOG MARK]
  local out
  out=$("$timer" key "$wid" "$4" 600 15000 "${5:--}" "${6:--}") || { echo "pixels: $1 $3: no change ($out)" >&2; return 0; }
  read -r _ sent _ first _ big _ settled _ p1 p2 <<<"$out"
  echo "time $1 $2 $3 $sent $first $big $settled $p1/$p2" >>"$results"
}
typed() {  # TEXT: type-ahead to a row, then its clearing
  xdotool type --delay 30 "$1"
  sleep 0.8
}

echo "pixels: load average before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc); $runs runs each, alternated"
# The modes alternate within each run as the programs do, so a change in the machine's
# load falls on both alike.
for ((i = 1; i <= runs; i++)); do
  for mode in $modes; do
    flog="$work/floor.log"
    start floor "$mode" Floor "$flog" "floor: painted start" bash -c "exec '$floor' $mode >>'$flog' 2>&1"
    memory floor "$mode" idle "$pid"
    keys="b r 1 2 3"
    [ "$only" != viewer ] || keys=3
    for k in $keys; do key floor "$mode" "$k" "$k" "$flog" "floor: painted $k"; done
    stop "$pid"

    log="$work/app.log"
    painted="page: painted {\"side\""
    start ours "$mode" "Orvane Kestrune" "$log" "page: painted {\"side\":\"right\"" \
      bash -c "OVK_COMPOSITING=$mode OVK_TRACE_PAGE=1 exec '$app' >>'$log' 2>&1"
    memory ours "$mode" idle "$pid"
    if [ "$only" != viewer ]; then
      key ours "$mode" cursor Down
      typed b20k
      key ours "$mode" enter20k Return "$log" "page: ordered {\"side\":\"left\",\"path\":\"$HOME/b20k\""
      key ours "$mode" back BackSpace "$log" "$painted:\"left\",\"path\":\"$HOME\","
      typed a100k
      key ours "$mode" enter100k Return "$log" "page: ordered {\"side\":\"left\",\"path\":\"$HOME/a100k\""
      memory ours "$mode" rows100k "$pid"
      key ours "$mode" back BackSpace "$log" "$painted:\"left\",\"path\":\"$HOME\","
    fi
    typed text
    key ours "$mode" f3text F3
    key ours "$mode" close Escape
    typed blob
    key ours "$mode" f3binary F3
    key ours "$mode" close Escape
    stop "$pid"
  done
done
echo "pixels: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "${KEEP:-}" ] || echo "pixels: kept $work"
grep -h "^shell: compositing" "$work/app.log" | sort | uniq -c | sed 's/^/pixels: /'

python3 - "$results" "$work/app.log" "$work/floor.log" "$HOME" <<'PY'
import json, re, statistics, sys
results, app_log, floor_log, home = sys.argv[1:5]
times, mems = {}, {}
num = lambda v: None if v == "-" else float(v)
for line in open(results):
    f = line.split()
    if f[0] == "time":
        prog, mode, action = f[1:4]
        times.setdefault((prog, mode, action), []).append(tuple(num(v) for v in f[4:8]))
    elif f[0] == "mem":
        prog, mode, label = f[1:4]
        procs = {}
        for item in f[4:]:
            name, v = item.rsplit("=", 1)
            rss, pss = v.split(":")
            kind = ("web" if name.startswith("WebKitWeb") else "network" if name.startswith("WebKitNetwork")
                    else "program" if name in ("orvane-kestrune", "ovk-floor-windo") else name)
            r = procs.setdefault(kind, [0, 0])
            r[0] += int(rss); r[1] += int(pss)
        mems.setdefault((prog, mode, label), []).append(procs)

# The page's marks: ours' folder paints (the first screen or the listing, whichever came
# first after the key), the floor's per key.
marks = {"ours": [], "floor": []}
for line in open(app_log, encoding="utf-8", errors="replace"):
    if m := re.search(r"page: (painted|previewed) (\{.*)$", line):
        r = json.loads(m.group(2))
        if r["path"].startswith(home + "/"):
            marks["ours"].append(r["at"])
for line in open(floor_log, encoding="utf-8", errors="replace"):
    if m := re.search(r"floor: painted (\S+) ([\d.]+)", line):
        if m.group(1) in ("1", "2"):
            marks["floor"].append(float(m.group(2)))

def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None

# The page's mark -> the pixels that show the rows (the first big change).
def gap(prog, mode, action):
    out = []
    for sent, _, big, _ in times.get((prog, mode, action), []):
        if sent is None or big is None:
            continue
        after = [m for m in marks[prog] if sent < m < sent + 15000]
        if after:
            out.append(sent + big - min(after))
    return med(out)

fmt = lambda v: "-" if v is None else f"{v:.0f}"
ratio = lambda a, b: "-" if a is None or not b else f"{a / b:.2f}"
pairs = [("cursor one row", "cursor", "b"), ("Enter, 20,000 files", "enter20k", "1"),
         ("Enter, 100,000 files", "enter100k", "2"), ("F3, 1 MiB text", "f3text", "3"),
         ("F3, 128 KiB binary", "f3binary", "3"), ("start", "start", "start")]
for mode in sorted({k[1] for k in times}):
    n = len(times.get(("ours", mode, "start"), []))
    print(f"pixels: {mode} compositing, {n} runs, medians in ms; ours / floor (ratio). The floor's actions: "
          "the block, the 0.36 MB and 1.8 MB replies, the 1 MiB reply (both F3 rows), its start")
    for label, ours_action, floor_action in pairs:
        if ("ours", mode, ours_action) not in times:
            continue
        o, fl = times.get(("ours", mode, ours_action), []), times.get(("floor", mode, floor_action), [])
        cols = []
        for name, i in (("first change", 1), ("big change", 2), ("settled", 3)):
            a, b = med(x[i] for x in o), med(x[i] for x in fl)
            cols.append(f"{name} {fmt(a)} / {fmt(b)} ({ratio(a, b)})")
        if ours_action.startswith("enter"):
            cols.append(f"mark -> pixels {fmt(gap('ours', mode, ours_action))} / {fmt(gap('floor', mode, floor_action))}")
        print(f"pixels:   {label}: " + "; ".join(cols))
    r = times.get(("floor", mode, "r"), [])
    print(f"pixels:   floor, 60 rows replaced: first change {fmt(med(x[1] for x in r))}, settled {fmt(med(x[3] for x in r))}")
    for prog, label in (("floor", "idle"), ("ours", "idle"), ("ours", "rows100k")):
        got = mems.get((prog, mode, label), [])
        if not got:
            continue
        kinds = sorted({k for g in got for k in g})
        parts = ", ".join(f"{k} {med(g.get(k, [0, 0])[1] for g in got) / 1024:.0f}" for k in kinds)
        total = med(sum(v[0] for v in g.values()) for g in got) / 1024
        pss = med(sum(v[1] for v in g.values()) for g in got) / 1024
        print(f"pixels:   memory, {prog} {label}: all processes RSS {total:.0f} MiB, PSS {pss:.0f} MiB ({parts} PSS)")
PY

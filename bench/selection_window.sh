#!/usr/bin/env bash
# The real window under Xvfb (WebKitGTK, the real core) with a folder of 100,000 files:
# from the key sent to the frame that shows its answer, median over several runs, for
#   Ctrl+A             -> the status line counts "100000 selected"   (goal 50 ms)
#   F5 on them         -> the destination dialog drawn                (goal 100 ms)
#   Enter (OK)         -> the progress dialog drawn, planning or not  (goal 1 s)
#   a click on Size    -> the 100,000 rows drawn in the new order     (goal 300 ms)
# next to the core's own listing of the same folder (`ovk-invoke list_dir`, less the
# tool's start-up), timed in turn run by run so a change in the machine's load falls on
# all alike; each row's ratio is to that listing. The copy each run starts is cancelled
# and its results removed before the next run.
#   RUNS      timed runs of each (default 5)
#   OVK_APP   the window program to time (default: this tree's build)
#   OVK_BENCH_LOG  where to keep the program's trace once the run ends (default: nowhere)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
app=${OVK_APP:-"$root/build/src/shell/orvane-kestrune"}
invoke="$root/build/tools/ovk-invoke"
runs=${RUNS:-5}
count=100000
source "$here/timing.bash"

if [ -z "${OVK_IN_XVFB:-}" ]; then
  # Removed by the run inside Xvfb when it ends (exec keeps no trap of this shell).
  work=$(mktemp -d)
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
         XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 OVK_IN_XVFB=1 \
         OVK_WORK="$work" LANG=C.UTF-8
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset -r" "$0" "$@"
fi
work=$OVK_WORK
log="$work/app.log"
pid=""
finish() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  [ -z "${OVK_BENCH_LOG:-}" ] || cp "$log" "$OVK_BENCH_LOG" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$HOME/Dest"
python3 - "$HOME/big" "$count" <<'PY'
import os, sys
d, count = sys.argv[1], int(sys.argv[2])
os.mkdir(d)
for i in range(count):
    with open(os.path.join(d, f"file{i:06d}" + (".jpg" if i % 7 == 0 else ".txt")), "w") as f:
        f.write("x" * (i % 13))
PY

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 600); do
  wid=$(xdotool search --onlyvisible --name '^Orvane Kestrune$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "selection_window: no window" >&2; exit 1; }

count_of() { grep -c "^page: $1" "$log" || true; }
# Waits until more than BEFORE lines match, for at most 120 s (a loaded machine).
wait_more() {  # PATTERN BEFORE WHAT
  for _ in $(seq 1 2400); do
    [ "$(count_of "$1")" -gt "$2" ] && return 0
    sleep 0.05
  done
  echo "selection_window: waited in vain for $3" >&2
  tail -20 "$log" >&2
  exit 1
}
# The "at" of the last line matching PATTERN: the wall-clock moment it was drawn.
last_at() { grep "^page: $1" "$log" | tail -1 | sed 's/^page: [a-z]* //' | jq -r .at; }
keys() { xdotool key --delay 60 "$@"; }

wait_more 'painted {"side":"left"' 0 "the first listing"
wait_more 'painted {"side":"right"' 0 "the first listing"
xdotool windowfocus "$wid" || true
xdotool mousemove --window "$wid" 640 790 click 1
# The right panel goes into Dest, the left into big (rows: .., big, Dest).
keys Tab Down Down Return
wait_more "painted {\"side\":\"right\",\"path\":\"$HOME/Dest\"" 0 "the right panel in Dest"
keys Tab Down Return
wait_more "painted {\"side\":\"left\",\"path\":\"$HOME/big\"" 0 "the left panel in big"
wait_more "footer .*\"status\":\"$count items" 0 "the status line of big"

# Milliseconds from a key sent (SENT, wall microseconds) to the "at" of a line drawn.
since() { awk -v at="$1" -v sent="$2" 'BEGIN {printf "%.1f", at - sent / 1000}'; }
sent_now() { now_us_into sent; }
columns="'$invoke' list_dir '{\"path\":\"$HOME/big\",\"columns\":true}'"
run_quiet "$columns"
: >"$work/times"
echo "selection_window: load average before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc); $runs runs each, alternated"
for ((i = 1; i <= runs; i++)); do
  # Ctrl+A: the footer counts the selection.
  before=$(count_of "footer .*\"status\":\"$count selected")
  sent_now
  keys ctrl+a
  wait_more "footer .*\"status\":\"$count selected" "$before" "Ctrl+A's status line"
  ctrl_a=$(since "$(last_at "footer .*\"status\":\"$count selected")" "$sent")

  # F5: the destination dialog.
  title="Copy $count items to:"
  before=$(count_of "dialog {\"title\":\"$title\",\"open\":true")
  sent_now
  keys F5
  wait_more "dialog {\"title\":\"$title\",\"open\":true" "$before" "the destination dialog"
  f5=$(since "$(last_at "dialog {\"title\":\"$title\",\"open\":true")" "$sent")

  # Enter: the progress dialog (while the copy is planned, its planning form, titled
  # with the items), then the copy is cancelled with its Cancel button.
  progress="Copy $count \\(items\\|files\\)"
  before=$(count_of "dialog {\"title\":\"$progress\",\"open\":true")
  ended=$(count_of "flash $progress \\(cancelled\\|done\\)")
  plans=$(count_of "reply plan_transfer")
  sent_now
  keys Return
  wait_more "dialog {\"title\":\"$progress\",\"open\":true" "$before" "the progress dialog"
  ok=$(since "$(last_at "dialog {\"title\":\"$progress\",\"open\":true")" "$sent")
  keys Tab Return
  wait_more "flash $progress \\(cancelled\\|done\\)" "$ended" "the copy cancelled"
  # A copy cancelled while planned starts nothing, but the core's plan runs on: the next
  # run waits for its answer.
  wait_more "reply plan_transfer" "$plans" "the plan's answer"
  # Everything unmarked again ("*" inverts the selection) and the copy's results gone.
  before=$(count_of "footer .*\"status\":\"$count items")
  keys asterisk
  wait_more "footer .*\"status\":\"$count items" "$before" "the selection cleared"
  rm -rf "${HOME:?}/Dest/"*

  # A click on the Size header (then on Name, untimed, for the next run).
  before=$(count_of 'sorted {"side":"left"')
  sent_now
  xdotool mousemove --window "$wid" 487 68 click 1
  wait_more 'sorted {"side":"left"' "$before" "the rows sorted by size"
  sort=$(since "$(last_at 'sorted {"side":"left"')" "$sent")
  before=$(count_of 'sorted {"side":"left"')
  xdotool mousemove --window "$wid" 31 68 click 1
  wait_more 'sorted {"side":"left"' "$before" "the rows sorted by name"

  time_start=0 time_end=0
  now_us_into time_start
  run_quiet "$columns"
  now_us_into time_end
  listed=$(awk -v a="$time_start" -v b="$time_end" 'BEGIN {printf "%.1f", (b - a) / 1000}')
  now_us_into time_start
  run_quiet "'$invoke' start_path '{}'"
  now_us_into time_end
  started=$(awk -v a="$time_start" -v b="$time_end" 'BEGIN {printf "%.1f", (b - a) / 1000}')
  echo "$ctrl_a $f5 $ok $sort $listed $started" >>"$work/times"
done
echo "selection_window: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/times" "$count" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
count = int(sys.argv[2])
med = lambda k: statistics.median(r[k] for r in rows)
core = max(med(4) - med(5), 0.1)
print(f"selection_window: {len(rows)} runs; core list_dir of the {count}-file folder (ovk-invoke, less its "
      f"start-up) median {core:.1f} ms")
for k, what, goal in ((0, "Ctrl+A -> status line", 50), (1, "F5 -> destination dialog", 100),
                      (2, "OK -> progress dialog", 1000), (3, "click on Size -> rows re-sorted", 300)):
    print(f"selection_window: {what}: median {med(k):.1f} ms (runs {', '.join(f'{r[k]:.0f}' for r in rows)}); "
          f"goal {goal} ms; ratio to the core's listing {med(k) / core:.2f}")
PY

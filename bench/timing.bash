# Shared by the benchmarks: sourced, not run. Expects $runs to be set.

now_ns() { date +%s%N; }

# Median wall time in milliseconds of a command line over $runs runs, after one warm-up.
median_ms() {
  local times=() i start end
  bash -c "$1" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    bash -c "$1" >/dev/null 2>&1
    end=$(now_ns)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# Median wall times in milliseconds of two command lines, "A B", run in turn (A, B, A, B,
# ...) $runs times each after one warm-up of each, so a change in the machine's load falls
# on both alike. A run that fails ends it with the command's own error on stderr.
median_pair_ms() {
  local ta=() tb=() i start end err
  err=$(mktemp)
  bash -c "$1" >/dev/null 2>"$err" && bash -c "$2" >/dev/null 2>>"$err" || {
    echo "timing: a warm-up run failed: $(cat "$err")" >&2
    rm -f "$err"
    return 1
  }
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    bash -c "$1" >/dev/null 2>"$err" || { echo "timing: $1: $(cat "$err")" >&2; rm -f "$err"; return 1; }
    end=$(now_ns)
    ta+=($(((end - start) / 1000)))
    start=$(now_ns)
    bash -c "$2" >/dev/null 2>"$err" || { echo "timing: $2: $(cat "$err")" >&2; rm -f "$err"; return 1; }
    end=$(now_ns)
    tb+=($(((end - start) / 1000)))
  done
  rm -f "$err"
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}')
  mb=$(printf '%s\n' "${tb[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}')
  echo "$ma $mb"
}

# Peak resident memory in KiB of one run of a command line (GNU time's %M).
peak_kib() {
  local out
  out=$(mktemp)
  /usr/bin/time -f '%M' -o "$out" bash -c "exec $1" >/dev/null 2>&1 || { rm -f "$out"; echo "?"; return; }
  tail -n 1 "$out"
  rm -f "$out"
}

# The machine's load averages over 1, 5 and 15 minutes.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Shared by the benchmarks: sourced, not run. Expects $runs to be set.
#
# A timed command line runs from this shell (eval), not from a shell started for it,
# and the clock is bash's own: a new shell and a clock process each cost several
# milliseconds on a slow machine, which would fall on both commands of a pair alike
# and pull their ratio towards 1.

now_ns() { local t=$EPOCHREALTIME; echo "${t/./}000"; }
# Microseconds now, into the variable named; no subshell.
now_us_into() { local t=$EPOCHREALTIME; printf -v "$1" '%s' "${t/./}"; }

# Runs a command line as the benchmarks time it, its output dropped.
run_quiet() { eval "$1" >/dev/null 2>&1; }

# Median wall time in milliseconds of a command line over $runs runs, after one warm-up.
median_ms() {
  local times=() i start end
  run_quiet "$1"
  for ((i = 0; i < runs; i++)); do
    now_us_into start
    run_quiet "$1"
    now_us_into end
    times+=($((end - start)))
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
  { eval "$1"; } >/dev/null 2>"$err" && { eval "$2"; } >/dev/null 2>>"$err" || {
    echo "timing: a warm-up run failed: $(cat "$err")" >&2
    rm -f "$err"
    return 1
  }
  for ((i = 0; i < runs; i++)); do
    now_us_into start
    { eval "$1"; } >/dev/null 2>"$err" || { echo "timing: $1: $(cat "$err")" >&2; rm -f "$err"; return 1; }
    now_us_into end
    ta+=($((end - start)))
    now_us_into start
    { eval "$2"; } >/dev/null 2>"$err" || { echo "timing: $2: $(cat "$err")" >&2; rm -f "$err"; return 1; }
    now_us_into end
    tb+=($((end - start)))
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

#!/usr/bin/env bash
# The rescue store at 10,000, 50,000, 200,000 and 1,000,000 items against the standard
# tool: loading the file, one approval (a change: the whole file is written again) and one
# photos:// listing, each against `jq . photos-rescue.json > out` on the same file, as
# ratios (below 1 means faster than the tool); the peak memory of a whole run beside the
# file's size. Runs alternate with the tool's, $runs of each (OVK_BENCH_RUNS, at least 5);
# OVK_RESCUE_COUNTS picks other sizes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_RESCUE_BENCH:-$here/../build/tools/ovk-rescue-bench}
[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
command -v jq >/dev/null || { echo "missing jq" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 1; }
runs=${OVK_BENCH_RUNS:-5}
[ "$runs" -ge 5 ] || runs=5
counts=${OVK_RESCUE_COUNTS:-10000 50000 200000 1000000}
work=$(mktemp -d /tmp/ovk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$here/timing.bash"

median() { sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]}'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

echo "cores: $(nproc); $runs runs each, alternated; load average before: $(load_average)"
for count in $counts; do
  file="$work/photos-rescue.json"
  "$tool" "$file" "$count" >/dev/null
  bytes=$(stat -c %s "$file")
  loads=() approvals=() lists=() jqs=()
  for ((i = 0; i < runs; i++)); do
    line=$("$tool" --existing "$file" "$count")
    loads+=("$(field load_ms "$line")")
    approvals+=("$(field approve_ms "$line")")
    lists+=("$(field list_ms "$line")")
    start=$(now_ns)
    jq . "$file" >"$work/out"
    end=$(now_ns)
    jqs+=("$(awk -v d=$((end - start)) 'BEGIN {printf "%.1f", d / 1000000}')")
  done
  load=$(printf '%s\n' "${loads[@]}" | median)
  approve=$(printf '%s\n' "${approvals[@]}" | median)
  list=$(printf '%s\n' "${lists[@]}" | median)
  jq_ms=$(printf '%s\n' "${jqs[@]}" | median)
  peak=$(peak_kib "'$tool' --existing '$file' '$count'")
  echo "$count items ($bytes bytes): load ${load} ms, ratio $(ratio "$load" "$jq_ms");" \
       "approval ${approve} ms, ratio $(ratio "$approve" "$jq_ms") (goal <= 0.03);" \
       "list_photos ${list} ms, ratio $(ratio "$list" "$jq_ms") (goal <= 0.03); jq . ${jq_ms} ms;" \
       "peak memory ${peak} KiB ($(awk -v k="$peak" -v b="$bytes" 'BEGIN {printf "%.2f", k * 1024 / b}') x the file);" \
       "load average $(load_average)"
done

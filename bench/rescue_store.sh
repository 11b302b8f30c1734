#!/usr/bin/env bash
# The rescue store at 10,000 and 50,000 items against the standard tool, one run each:
# one approval (a change: the whole file is written again) and one photos:// listing,
# each against `jq . photos-rescue.json > out` on the same file, as ratios (below 1 means
# faster than the tool).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_RESCUE_BENCH:-$here/../build/tools/ovk-rescue-bench}
[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
command -v jq >/dev/null || { echo "missing jq" >&2; exit 1; }
work=$(mktemp -d /tmp/ovk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$here/timing.bash"

echo "cores: $(nproc); one run each"
for count in 10000 50000; do
  file="$work/photos-rescue.json"
  line=$("$tool" "$file" "$count")
  approve=$(sed -n 's/.*approve_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  list=$(sed -n 's/.*list_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  start=$(now_ns)
  jq . "$file" > "$work/out"
  end=$(now_ns)
  jq_ms=$(awk -v d=$((end - start)) 'BEGIN {printf "%.1f", d / 1000000}')
  echo "$count items ($(stat -c %s "$file") bytes): approval ${approve} ms, ratio $(ratio "$approve" "$jq_ms");" \
       "list_photos ${list} ms, ratio $(ratio "$list" "$jq_ms"); jq . ${jq_ms} ms (goal <= 1)"
done

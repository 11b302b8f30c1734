#!/usr/bin/env bash
# A large folder's first screen against its full listing and against the standard tool
# that reads the same names: the median wall time of `ovk-invoke list_first_screen`
# (128 rows, folders apart, by extension) on a flat folder of empty files, against
# `ls -f` (the names in the folder's order, no status read) and against
# `ovk-invoke list_dir` in the columns form, each pair alternated run by run; printed as
# ratios with the peak memory of one run, the reply's size and the machine's load.
#
#   OVK_BENCH_FIRST_FILES  files in the folder (default 100000)
#   OVK_BENCH_RUNS         timed runs of each command (default 7; one warm-up run first)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_INVOKE:-$here/../build/tools/ovk-invoke}
files=${OVK_BENCH_FIRST_FILES:-100000}
runs=${OVK_BENCH_RUNS:-7}

[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
work=$(mktemp -d /tmp/ovk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# file000000.txt ... with every seventh a .jpg; and the ask, with the rank table of a
# root-like collation: punctuation, the digits as one rank, the letters case-folded.
ask=$(python3 - "$work" "$files" <<'PY'
import json, os, sys
work, n = sys.argv[1], int(sys.argv[2])
flat = os.path.join(work, "flat")
os.mkdir(flat)
for i in range(n):
    open(os.path.join(flat, f"file{i:06d}." + ("jpg" if i % 7 == 0 else "txt")), "wb").close()
ranks = [-1] * 128
order = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$"
for r, c in enumerate(order):
    ranks[ord(c)] = r
for d in "0123456789":
    ranks[ord(d)] = len(order)
for k, c in enumerate("abcdefghijklmnopqrstuvwxyz"):
    ranks[ord(c)] = ranks[ord(c.upper())] = len(order) + 1 + k
print(json.dumps({"path": flat, "rows": 128, "min_count": 2000, "ranks": ranks, "show_hidden": False,
                  "dirs_first": True, "by_ext": True, "folders_desc": False, "files_desc": False},
                 separators=(",", ":")))
PY
)

. "$here/timing.bash"

flat="$work/flat"
first="'$tool' list_first_screen '$ask'"
columns="'$tool' list_dir '{\"path\":\"$flat\",\"columns\":true}'"
names="ls -f '$flat'"

"$tool" list_first_screen "$ask" | python3 -c '
import json, sys
r = json.load(sys.stdin)
assert r["first"] is True and r["count"] == 256 and r["read"] == r["shown"], r.get("first")
' || { echo "list_first_screen did not answer a first screen of 256 candidates" >&2; exit 1; }

echo "load average before: $(load_average); cores: $(nproc); runs: $runs each (median), alternated"
read -r ls_ms ours_first <<<"$(median_pair_ms "$names" "$first")"
read -r ours_columns ours_first_b <<<"$(median_pair_ms "$columns" "$first")"

echo "list_first_screen $files entries: ovk-invoke ${ours_first} ms, ls -f ${ls_ms} ms, ratio $(ratio "$ours_first" "$ls_ms"), peak $(peak_kib "$first") KiB, reply $("$tool" list_first_screen "$ask" | wc -c) bytes"
echo "list_first_screen against list_dir (columns): ${ours_first_b} ms against ${ours_columns} ms, ratio $(ratio "$ours_first_b" "$ours_columns"), list_dir peak $(peak_kib "$columns") KiB, reply $("$tool" list_dir "{\"path\":\"$flat\",\"columns\":true}" | wc -c) bytes"
# The core's own time in each reply (walk_ms), the start of the tool left out: medians
# over the runs, alternated.
walks_first=() walks_columns=()
for ((i = 0; i < runs; i++)); do
  walks_first+=("$("$tool" list_first_screen "$ask" | python3 -c 'import json, sys; print(json.load(sys.stdin)["walk_ms"])')")
  walks_columns+=("$("$tool" list_dir "{\"path\":\"$flat\",\"columns\":true}" | python3 -c 'import json, sys; print(json.load(sys.stdin)["walk_ms"])')")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "walk_ms as the core reports it: list_first_screen $(median "${walks_first[@]}") ms, list_dir $(median "${walks_columns[@]}") ms"
echo "load average after: $(load_average)"

#!/usr/bin/env bash
# The headless tool's start-up, where small commands spend their time: `ovk-invoke
# start_path '{}'` (start, one trivial command, exit) against `find /tmp -maxdepth 0`, a
# trivial run of a standard tool; then `ovk-invoke list_dir` of a 10,000-file folder
# against `find -printf` of the same fields. Each pair alternated run by run; prints the
# medians and ratio = ours / the tool's (below 1 is faster), and the libraries the tool
# loads.
#   OVK_BENCH_FILES   files in the folder (default 10000)
#   OVK_BENCH_RUNS    timed runs per command (default 21)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_INVOKE:-$here/../build/tools/ovk-invoke}
[ -x "$tool" ] || { echo "startup.sh: missing $tool (run make build)" >&2; exit 1; }
files=${OVK_BENCH_FILES:-10000}
runs=${OVK_BENCH_RUNS:-21}
source "$here/timing.bash"
work=$(mktemp -d /tmp/ovk-bench-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work/flat" "$files" <<'PY'
import os, sys
flat, n = sys.argv[1], int(sys.argv[2])
exts = ["txt", "JPG", "tar.gz", "c", ""]
os.mkdir(flat)
for i in range(n):
    ext = exts[i % len(exts)]
    with open(os.path.join(flat, f"file{i:07d}" + (f".{ext}" if ext else "")), "wb") as f:
        f.write(b"x" * (i % 4097))
PY

gui=$(ldd "$tool" | grep -Ec 'libgtk-|libgdk-3|libpango|libcairo|libX[a-z]|libwayland|libxcb' || true)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc); medians of $runs, alternated"
echo "ovk-invoke loads $(ldd "$tool" | wc -l) libraries, $gui of them GTK, GDK, Pango, cairo, X or Wayland"
pair=$(median_pair_ms "find /tmp -maxdepth 0" "'$tool' start_path '{}'")
read -r a b <<<"$pair"
printf '%-34s find %7.1f ms   ovk-invoke %7.1f ms   ratio %s\n' "start-up (start_path)" "$a" "$b" "$(ratio "$b" "$a")"
pair=$(median_pair_ms "find '$work/flat' -maxdepth 1 -printf '%f\t%s\t%T@\n'" \
  "'$tool' list_dir '{\"path\":\"$work/flat\"}'")
read -r a b <<<"$pair"
printf '%-34s find %7.1f ms   ovk-invoke %7.1f ms   ratio %s\n' "list_dir, $files files" "$a" "$b" "$(ratio "$b" "$a")"

#!/usr/bin/env bash
# Listing a large zip archive against the standard tool, in one run: the median wall time
# of `ovk-invoke list_dir` on the archive's root against `bsdtar -tf`, as a ratio (below
# 1 means faster than the tool).
#
#   OVK_BENCH_ZIP_ENTRIES  entries in the archive (default 100000)
#   OVK_BENCH_RUNS         timed runs of each command (default 7; one warm-up run first)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_INVOKE:-$here/../build/tools/ovk-invoke}
entries=${OVK_BENCH_ZIP_ENTRIES:-100000}
runs=${OVK_BENCH_RUNS:-7}

[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "missing bsdtar (libarchive-tools)" >&2; exit 1; }
work=$(mktemp -d /tmp/ovk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A flat archive of small files, some stored and some deflated (Zip64: over 65,535 entries).
python3 - "$work/big.zip" "$entries" <<'PY'
import sys, zipfile
path, n = sys.argv[1], int(sys.argv[2])
exts = ["txt", "JPG", "tar.gz", "c", ""]
with zipfile.ZipFile(path, "w", allowZip64=True) as z:
    for i in range(n):
        ext = exts[i % len(exts)]
        name = f"file{i:07d}" + (f".{ext}" if ext else "")
        method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        z.writestr(zipfile.ZipInfo(name), b"x" * (i % 300), compress_type=method)
PY

. "$here/timing.bash"

zip="$work/big.zip"
rows=$("$tool" list_dir "{\"path\":\"$zip!\"}" | grep -o '"name"' | wc -l)
[ "$rows" -eq "$entries" ] || { echo "list_dir gave $rows rows, expected $entries" >&2; exit 1; }
ours=$(median_ms "'$tool' list_dir '{\"path\":\"$zip!\"}'")
theirs=$(median_ms "bsdtar -tf '$zip'")

echo "cores: $(nproc); runs: $runs (median)"
echo "list_dir zip of $entries entries: ovk-invoke ${ours} ms, bsdtar -tf ${theirs} ms, ratio $(ratio "$ours" "$theirs") (goal <= 0.7)"

#!/usr/bin/env bash
# Listing a large zip archive against the standard tool, in one run: the median wall time
# of `ovk-invoke list_dir` on the archive's root, and of `ovk-invoke dir_size` of all its
# entries, against `bsdtar -tf`, each pair alternated run by run; printed as ratios
# (below 1 means faster than the tool) with the peak memory of one run and the machine's
# load.
#
#   OVK_BENCH_ZIP_ENTRIES  entries in the archive (default 100000)
#   OVK_BENCH_ZIP_FOLDERS  spread the entries over this many folders at the root, in turn
#                          (entry i in folder i modulo the count), so that the root lists
#                          the folders alone (default 0: every entry at the root)
#   OVK_BENCH_RUNS         timed runs of each command (default 7; one warm-up run first)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_INVOKE:-$here/../build/tools/ovk-invoke}
entries=${OVK_BENCH_ZIP_ENTRIES:-100000}
runs=${OVK_BENCH_RUNS:-7}
folders=${OVK_BENCH_ZIP_FOLDERS:-0}

[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "missing bsdtar (libarchive-tools)" >&2; exit 1; }
work=$(mktemp -d /tmp/ovk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# An archive of small files, some stored and some deflated (Zip64: over 65,535 entries).
python3 - "$work/big.zip" "$entries" "$folders" <<'PY'
import sys, zipfile
path, n, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
exts = ["txt", "JPG", "tar.gz", "c", ""]
with zipfile.ZipFile(path, "w", allowZip64=True) as z:
    for i in range(n):
        ext = exts[i % len(exts)]
        name = f"file{i:07d}" + (f".{ext}" if ext else "")
        if folders:
            name = f"folder{i % folders:05d}/{name}"
        method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        z.writestr(zipfile.ZipInfo(name), b"x" * (i % 300), compress_type=method)
PY

. "$here/timing.bash"

zip="$work/big.zip"
rows=$("$tool" list_dir "{\"path\":\"$zip!\"}" | grep -o '"name"' | wc -l)
expected=$entries
[ "$folders" -eq 0 ] || expected=$((folders < entries ? folders : entries))
[ "$rows" -eq "$expected" ] || { echo "list_dir gave $rows rows, expected $expected" >&2; exit 1; }
list="'$tool' list_dir '{\"path\":\"$zip!\"}'"
size="'$tool' dir_size '{\"path\":\"$zip!\"}'"
echo "load average before: $(load_average); cores: $(nproc); runs: $runs each (median), alternated with the tool's"
read -r theirs_a ours_list <<<"$(median_pair_ms "bsdtar -tf '$zip'" "$list")"
read -r theirs_b ours_size <<<"$(median_pair_ms "bsdtar -tf '$zip'" "$size")"

echo "list_dir zip of $entries entries ($([ "$folders" -eq 0 ] && echo "all at the root" || echo "in $folders folders")): ovk-invoke ${ours_list} ms, bsdtar -tf ${theirs_a} ms, ratio $(ratio "$ours_list" "$theirs_a"), peak $(peak_kib "$list") KiB"
echo "dir_size zip of $entries entries: ovk-invoke ${ours_size} ms, bsdtar -tf ${theirs_b} ms, ratio $(ratio "$ours_size" "$theirs_b"), peak $(peak_kib "$size") KiB"
echo "load average after: $(load_average)"

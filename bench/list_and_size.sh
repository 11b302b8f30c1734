#!/usr/bin/env bash
# Folder listing and folder size against the standard tools, in one run: the median wall
# time of `ovk-invoke list_dir` (the object form and the columns form) against find
# printing the same fields on a flat folder, and of `ovk-invoke dir_size` against du on
# a tree, each pair alternated run by run; printed as ratios (below 1 means faster than
# the tool) with the peak memory of one run and the machine's load.
#
#   OVK_BENCH_LIST_FILES  files in the flat folder (default 100000)
#   OVK_BENCH_TREE_FILES  files in the tree (default 200000)
#   OVK_BENCH_RUNS        timed runs of each command (default 7; one warm-up run first)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_INVOKE:-$here/../build/tools/ovk-invoke}
list_files=${OVK_BENCH_LIST_FILES:-100000}
tree_files=${OVK_BENCH_TREE_FILES:-200000}
runs=${OVK_BENCH_RUNS:-7}

[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
work=$(mktemp -d /tmp/ovk-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Flat folder: files of 0-4 KiB with a few extensions. Tree: 100 files per folder,
# folders nested two deep, a hard link and a symbolic link here and there.
python3 - "$work" "$list_files" "$tree_files" <<'PY'
import os, sys
work, flat_n, tree_n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
exts = ["txt", "JPG", "tar.gz", "c", ""]
flat = os.path.join(work, "flat")
os.mkdir(flat)
for i in range(flat_n):
    ext = exts[i % len(exts)]
    name = f"file{i:07d}" + (f".{ext}" if ext else "")
    with open(os.path.join(flat, name), "wb") as f:
        f.write(b"x" * (i % 4097))
tree = os.path.join(work, "tree")
per_dir = 100
for i in range(tree_n):
    d = os.path.join(tree, f"a{i // (per_dir * 50):03d}", f"b{(i // per_dir) % 50:03d}")
    if i % per_dir == 0:
        os.makedirs(d, exist_ok=True)
    p = os.path.join(d, f"f{i:07d}.dat")
    if i % 997 == 1:
        os.link(prev, p)
    elif i % 991 == 2:
        os.symlink(prev, p)
    else:
        with open(p, "wb") as f:
            f.write(b"y" * (i % 9000))
    prev = p
PY

. "$here/timing.bash"

flat="$work/flat"
tree="$work/tree"
list="'$tool' list_dir '{\"path\":\"$flat\"}'"
columns="'$tool' list_dir '{\"path\":\"$flat\",\"columns\":true}'"
find_list="find '$flat' -maxdepth 1 -printf '%f\t%s\t%T@\n'"
size="'$tool' dir_size '{\"path\":\"$tree\"}'"

echo "load average before: $(load_average); cores: $(nproc); runs: $runs each (median), alternated with the tool's"
read -r find_a ours_list <<<"$(median_pair_ms "$find_list" "$list")"
read -r find_b ours_columns <<<"$(median_pair_ms "$find_list" "$columns")"
read -r du_size ours_size <<<"$(median_pair_ms "du -s '$tree'" "$size")"

ours_figures=$("$tool" dir_size "{\"path\":\"$tree\"}")
du_bytes=$(($(du -s -B512 "$tree" | cut -f1) * 512))

echo "list_dir $list_files entries:           ovk-invoke ${ours_list} ms, find ${find_a} ms, ratio $(ratio "$ours_list" "$find_a"), peak $(peak_kib "$list") KiB"
echo "list_dir $list_files entries (columns): ovk-invoke ${ours_columns} ms, find ${find_b} ms, ratio $(ratio "$ours_columns" "$find_b"), peak $(peak_kib "$columns") KiB"
echo "dir_size $tree_files files:             ovk-invoke ${ours_size} ms, du -s ${du_size} ms, ratio $(ratio "$ours_size" "$du_size"), peak $(peak_kib "$size") KiB"
echo "dir_size answer $ours_figures; du -s -B512 bytes $du_bytes"
echo "load average after: $(load_average)"

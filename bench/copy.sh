#!/usr/bin/env bash
# copy_node (build/tools/ovk-copy) against cp in the same run: one large file within one
# file system, the same file onto another file system (the tmpfs /dev/shm when it is
# one), and a tree of many small files against cp -r. Prints each median and the ratio.
#   OVK_BENCH_FILE_MB   size of the large file (default 1024)
#   OVK_BENCH_FILES     files in the tree (default 20000, 4 KiB each)
#   OVK_BENCH_RUNS      timed runs per tool and case (default 5)
#   OVK_BENCH_DIR       where the work folder goes (default /var/tmp)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_BUILD_DIR:-$here/../build}/tools/ovk-copy
[ -x "$tool" ] || { echo "copy.sh: $tool is missing; run make build" >&2; exit 1; }
file_mb=${OVK_BENCH_FILE_MB:-1024}
files=${OVK_BENCH_FILES:-20000}
runs=${OVK_BENCH_RUNS:-5}
work=$(mktemp -d "${OVK_BENCH_DIR:-/var/tmp}/ovk-bench-copy.XXXXXX")
other=""
cleanup() { rm -rf "$work"; [ -z "$other" ] || rm -rf "$other"; }
trap cleanup EXIT

now_ns() { date +%s%N; }

# median of the numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# time_case NAME DEST-FOLDER SRC CP-FLAGS: alternates the tools, removes the
# copy and flushes dirty pages between runs (not timed), prints medians and the ratio.
time_case() {
  local name=$1 dest=$2 src=$3 cp_flags=$4
  local cp_times=() ovk_times=()
  for ((i = 0; i < runs; i++)); do
    for which in cp ovk; do
      rm -rf "$dest/copy"; sync
      local t0 t1
      t0=$(now_ns)
      if [ "$which" = cp ]; then cp $cp_flags "$src" "$dest/copy"; else "$tool" "$src" "$dest/copy"; fi
      t1=$(now_ns)
      if [ "$which" = cp ]; then cp_times+=($((t1 - t0))); else ovk_times+=($((t1 - t0))); fi
    done
  done
  rm -rf "$dest/copy"
  local cp_med ovk_med
  cp_med=$(printf '%s\n' "${cp_times[@]}" | median)
  ovk_med=$(printf '%s\n' "${ovk_times[@]}" | median)
  awk -v n="$name" -v c="$cp_med" -v o="$ovk_med" \
    'BEGIN { printf "%-34s cp %8.1f ms   copy_node %8.1f ms   ratio %.3f\n", n, c / 1e6, o / 1e6, o / c }'
}

head -c "$((file_mb * 1024 * 1024))" /dev/urandom >"$work/big.bin"
mkdir -p "$work/tree"
# 20 folders so no one folder is unusually large
head -c 4096 /dev/urandom >"$work/seed"
for ((d = 0; d < 20; d++)); do mkdir "$work/tree/d$d"; done
for ((i = 0; i < files; i++)); do echo "$i"; done | awk -v w="$work" -v f="$files" '{ print w "/tree/d" ($1 % 20) "/f" $1 }' |
  xargs -n 500 sh -c 'for p; do cp "$0" "$p"; done' "$work/seed"
# read everything once so both tools start from a warm cache
cat "$work/big.bin" >/dev/null
find "$work/tree" -type f -exec cat {} + >/dev/null

echo "machine load (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"
time_case "${file_mb} MiB file, same file system" "$work" "$work/big.bin" ""

shm_dev=$(stat -c %d /dev/shm 2>/dev/null || echo none)
if [ "$shm_dev" != none ] && [ "$shm_dev" != "$(stat -c %d "$work")" ] &&
  [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((file_mb * 1024 * 2)) ]; then
  other=$(mktemp -d /dev/shm/ovk-bench-copy.XXXXXX)
  time_case "${file_mb} MiB file, onto /dev/shm" "$other" "$work/big.bin" ""
  rm -rf "$other"; other=""
else
  echo "${file_mb} MiB file, onto /dev/shm: skipped (no separate tmpfs with room)"
fi

time_case "tree of ${files} x 4 KiB, cp -r" "$work" "$work/tree" "-r"
echo "machine load (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"

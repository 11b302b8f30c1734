#!/usr/bin/env bash
# copy_node (build/tools/ovk-copy, which answers once its copy is on the disk) against cp
# and against `cp … && sync -f <dest>` (the same durability) in the same run: one large
# file and a tree of many small files, each fresh and over an existing copy. The three
# commands take turns run by run; each run starts with the page cache flushed (untimed).
# Prints each median and the ratios of copy_node to both.
#   OVK_BENCH_FILE_MB   size of the large file (default 1024)
#   OVK_BENCH_FILES     files in the tree (default 20000, 4 KiB each)
#   OVK_BENCH_RUNS      timed runs per command and case (default 5)
#   OVK_BENCH_DIR       where the work folder goes (default /var/tmp)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_BUILD_DIR:-$here/../build}/tools/ovk-copy
[ -x "$tool" ] || { echo "copy.sh: $tool is missing; run make build" >&2; exit 1; }
file_mb=${OVK_BENCH_FILE_MB:-1024}
files=${OVK_BENCH_FILES:-20000}
runs=${OVK_BENCH_RUNS:-5}
work=$(mktemp -d "${OVK_BENCH_DIR:-/var/tmp}/ovk-bench-copy.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { local t=$EPOCHREALTIME; echo "${t/./}000"; }

# median of the numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# time_case NAME SRC MODE: MODE "fresh" copies to a free name, "over" onto the copy the
# run before left (made untimed first). A tree is copied with cp -rT, so that over an
# existing copy cp writes into it as copy_node does.
time_case() {
  local name=$1 src=$2 mode=$3
  local dest=$work/copy cp_flags=""
  [ -d "$src" ] && cp_flags="-rT"
  local times_cp=() times_sync=() times_ovk=()
  [ "$mode" = over ] && { rm -rf "$dest"; cp $cp_flags "$src" "$dest"; }
  for ((i = 0; i < runs; i++)); do
    for which in cp sync ovk; do
      [ "$mode" = fresh ] && rm -rf "$dest"
      sync
      local t0 t1
      t0=$(now_ns)
      case $which in
        cp) cp $cp_flags "$src" "$dest" ;;
        sync) cp $cp_flags "$src" "$dest" && sync -f "$work" ;;
        ovk) "$tool" "$src" "$dest" ;;
      esac
      t1=$(now_ns)
      case $which in
        cp) times_cp+=($((t1 - t0))) ;;
        sync) times_sync+=($((t1 - t0))) ;;
        ovk) times_ovk+=($((t1 - t0))) ;;
      esac
    done
  done
  rm -rf "$dest"
  local m_cp m_sync m_ovk
  m_cp=$(printf '%s\n' "${times_cp[@]}" | median)
  m_sync=$(printf '%s\n' "${times_sync[@]}" | median)
  m_ovk=$(printf '%s\n' "${times_ovk[@]}" | median)
  awk -v n="$name" -v c="$m_cp" -v s="$m_sync" -v o="$m_ovk" 'BEGIN {
    printf "%-36s cp %8.1f ms  cp+sync %8.1f ms  copy_node %8.1f ms  vs cp+sync %.3f  vs cp %.3f\n",
      n, c / 1e6, s / 1e6, o / 1e6, o / s, o / c }'
}

head -c "$((file_mb * 1024 * 1024))" /dev/urandom >"$work/big.bin"
mkdir -p "$work/tree"
# 20 folders so no one folder is unusually large; 4 KiB of text each, written by the
# shell itself (a process per file would take minutes on a slow machine)
seed=$(head -c 3072 /dev/urandom | base64 -w0)
for ((d = 0; d < 20; d++)); do mkdir "$work/tree/d$d"; done
for ((i = 0; i < files; i++)); do printf '%s' "$seed" >"$work/tree/d$((i % 20))/f$i"; done
sync
# read everything once so every command starts from a warm cache
cat "$work/big.bin" >/dev/null
find "$work/tree" -type f -exec cat {} + >/dev/null

echo "file system: $(df -PT "$work" | awk 'NR==2 {print $2}'), runs: $runs"
echo "machine load (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg)"
time_case "${file_mb} MiB file, fresh" "$work/big.bin" fresh
time_case "${file_mb} MiB file, over a copy" "$work/big.bin" over
time_case "tree of ${files} x 4 KiB, fresh" "$work/tree" fresh
time_case "tree of ${files} x 4 KiB, over a copy" "$work/tree" over
echo "machine load (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"

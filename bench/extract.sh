#!/usr/bin/env bash
# Extraction of a zip archive (extract_tree through build/tools/ovk-copy) against
# `bsdtar -xf` in the same run: 1,000 deflated entries of about 100 KB each (about
# 100 MB of archive) under one top folder, extracted onto the archive's own file system
# and onto the tmpfs /dev/shm when it is a separate one. Prints each median and the ratio.
#   OVK_BENCH_ZIP_FILES  entries in the archive (default 1000)
#   OVK_BENCH_ENTRY_KB   plain size of an entry in KiB (default 128)
#   OVK_BENCH_RUNS       timed runs per tool and case (default 5; one warm-up run first)
#   OVK_BENCH_DIR        where the work folder goes (default /var/tmp)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_BUILD_DIR:-$here/../build}/tools/ovk-copy
[ -x "$tool" ] || { echo "extract.sh: $tool is missing; run make build" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "extract.sh: missing bsdtar (libarchive-tools)" >&2; exit 1; }
files=${OVK_BENCH_ZIP_FILES:-1000}
entry_kb=${OVK_BENCH_ENTRY_KB:-128}
runs=${OVK_BENCH_RUNS:-5}
work=$(mktemp -d "${OVK_BENCH_DIR:-/var/tmp}/ovk-bench-extract.XXXXXX")
other=""
cleanup() { rm -rf "$work"; [ -z "$other" ] || rm -rf "$other"; }
trap cleanup EXIT

. "$here/timing.bash"

# Text that deflate shrinks to about three quarters, as mixed real files do.
python3 - "$work/data.zip" "$files" "$entry_kb" <<'PY'
import base64, os, sys, zipfile
path, n, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr("data/", b"")
    for i in range(n):
        body = base64.b64encode(os.urandom(kb * 1024 * 3 // 4))
        z.writestr(f"data/d{i % 10}/f{i:05d}.txt", body)
PY

# median of the numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# time_case NAME DEST-FOLDER: both tools extract the whole archive into an empty folder,
# alternating, after one warm-up each; removing the previous output is not timed.
time_case() {
  local name=$1 dest=$2
  rm -rf "$dest/ovk" "$dest/tar"
  mkdir -p "$dest/ovk" "$dest/tar"
  "$tool" "$work/data.zip!/data" "$dest/ovk/data"
  (cd "$dest/tar" && bsdtar -xf "$work/data.zip")
  diff -r "$dest/ovk/data" "$dest/tar/data" >/dev/null || { echo "extract.sh: the two extractions differ" >&2; exit 1; }
  local ovk_times=() tar_times=() i t0 t1
  for ((i = 0; i < runs; i++)); do
    rm -rf "$dest/ovk/data" "$dest/tar/data"; sync
    t0=$(now_ns); "$tool" "$work/data.zip!/data" "$dest/ovk/data"; t1=$(now_ns)
    ovk_times+=($((t1 - t0)))
    t0=$(now_ns); (cd "$dest/tar" && bsdtar -xf "$work/data.zip"); t1=$(now_ns)
    tar_times+=($((t1 - t0)))
  done
  rm -rf "$dest/ovk" "$dest/tar"
  local ovk_med tar_med
  ovk_med=$(printf '%s\n' "${ovk_times[@]}" | median)
  tar_med=$(printf '%s\n' "${tar_times[@]}" | median)
  awk -v n="$name" -v t="$tar_med" -v o="$ovk_med" \
    'BEGIN { printf "%-30s bsdtar -xf %8.1f ms   extract_tree %8.1f ms   ratio %.3f\n", n, t / 1e6, o / 1e6, o / t }'
}

echo "archive: $files entries, $(($(stat -c %s "$work/data.zip") / 1000000)) MB"
time_case "zip, same file system" "$work"

shm_dev=$(stat -c %d /dev/shm 2>/dev/null || echo none)
if [ "$shm_dev" != none ] && [ "$shm_dev" != "$(stat -c %d "$work")" ] &&
  [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((files * entry_kb * 3)) ]; then
  other=$(mktemp -d /dev/shm/ovk-bench-extract.XXXXXX)
  time_case "zip, onto /dev/shm" "$other"
  rm -rf "$other"; other=""
else
  echo "zip, onto /dev/shm: skipped (no separate tmpfs with room)"
fi

#!/usr/bin/env bash
# Remote transfers over SFTP (ovk-invoke start_transfer … --wait-event transfer-done)
# against `sftp -b` on the same loopback sshd with the same cipher, in the same run:
# one large file and a folder of many small files, each way. Prints medians and ratios
# (ratio = our time / sftp's time; below 1 is faster).
#   OVK_BENCH_FILE_MB   size of the large file (default 256)
#   OVK_BENCH_FILES     files in the folder (default 2000, 64 KiB each)
#   OVK_BENCH_RUNS      timed runs per tool and case (default 5), the two tools in turn
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
invoke=${OVK_BUILD_DIR:-$here/../build}/tools/ovk-invoke
[ -x "$invoke" ] || { echo "sftp_transfer.sh: $invoke is missing; run make build" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "sftp_transfer.sh: needs root to run its own sshd" >&2; exit 1; }
file_mb=${OVK_BENCH_FILE_MB:-256}
files=${OVK_BENCH_FILES:-2000}
runs=${OVK_BENCH_RUNS:-5}
source "$here/timing.bash"
work=$(mktemp -d /var/tmp/ovk-bench-sftp.XXXXXX)
sshd_pid=""
cleanup() { [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"

cipher=aes128-ctr
source "$here/sshd.bash"
bench_sshd "$cipher"
mkdir -p "$work/config" "$work/remote"
cat >"$work/config/connections.json" <<EOF
[{"id":"bench","name":"bench","kind":"sftp","host":"127.0.0.1","port":$port,"user":"$user","key_path":"$user_key","root":"$work/remote"}]
EOF
mkdir -p "$work/config/com.pexmoor.orvanekestrune"
mv "$work/config/connections.json" "$work/config/com.pexmoor.orvanekestrune/"

head -c "$((file_mb * 1024 * 1024))" /dev/urandom >"$work/big.bin"
mkdir -p "$work/many"
head -c 65536 /dev/urandom >"$work/seed"
for ((i = 0; i < files; i++)); do cp "$work/seed" "$work/many/f$i"; done
mkdir -p "$work/down"

sftp_cmd="sftp -q -o Ciphers=$cipher -o UserKnownHostsFile=$work/home/.ssh/known_hosts -i $user_key -P $port -b"
ovk() { echo "HOME=$work/home XDG_CONFIG_HOME=$work/config DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent $invoke start_transfer '$1' --wait-event transfer-done --timeout 600"; }
args() { printf '{"op":"copy","sources":["%s"],"destDir":"%s","decisions":{},"totalFiles":0,"totalBytes":0}' "$1" "$2"; }

case_line() {
  local name=$1 ref=$2 ours=$3
  local a b
  read -r a b <<<"$(median_pair_ms "$ref" "$ours")"
  printf '%-36s sftp %9.1f ms   ovk %9.1f ms   ratio %s\n' "$name" "$a" "$b" "$(ratio "$b" "$a")"
}

printf 'put %s/big.bin %s/remote/big.bin\n' "$work" "$work" >"$work/put_big"
printf 'get %s/remote/big.bin %s/down/big.bin\n' "$work" "$work" >"$work/get_big"
printf 'put -r %s/many %s/remote/\n' "$work" "$work" >"$work/put_many"
printf 'get -r %s/remote/many %s/down/\n' "$work" "$work" >"$work/get_many"
ssh_target="$user@127.0.0.1"
echo "load average before: $(load_average); cores: $(nproc); runs: $runs each (median), alternated with sftp's"

case_line "local -> SFTP, 1 x ${file_mb} MiB" "$sftp_cmd $work/put_big $ssh_target" \
  "$(ovk "$(args "$work/big.bin" "ovk://bench/")")"
case_line "SFTP -> local, 1 x ${file_mb} MiB" "rm -f $work/down/big.bin; $sftp_cmd $work/get_big $ssh_target" \
  "rm -f $work/down/big.bin; $(ovk "$(args "ovk://bench/big.bin" "$work/down")")"
case_line "local -> SFTP, ${files} x 64 KiB" "$sftp_cmd $work/put_many $ssh_target" \
  "$(ovk "$(args "$work/many" "ovk://bench/")")"
case_line "SFTP -> local, ${files} x 64 KiB" "rm -rf $work/down/many; $sftp_cmd $work/get_many $ssh_target" \
  "rm -rf $work/down/many; $(ovk "$(args "ovk://bench/many" "$work/down")")"
echo "load average after: $(load_average)"

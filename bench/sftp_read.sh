#!/usr/bin/env bash
# One large SFTP download through the pipelined reader (build/bench/ovk-sftp-read), in the
# copy engine's 1 MiB reads, against `sftp -b` with `get` of the same file from the same
# loopback sshd with the same cipher, in the same run, both writing to one tmpfs
# (/dev/shm); then again with a 50 ms round trip. Prints medians and ratio = our
# throughput / sftp's (above 1 is faster).
#   OVK_BENCH_FILE_MB   size of the file (default 256)
#   OVK_BENCH_RUNS      timed runs per tool and case (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
reader=${OVK_BUILD_DIR:-$here/../build}/bench/ovk-sftp-read
[ -x "$reader" ] || { echo "sftp_read.sh: $reader is missing; run make build" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "sftp_read.sh: needs root to run its own sshd" >&2; exit 1; }
[ "$(stat -f -c %T /dev/shm)" = tmpfs ] || { echo "sftp_read.sh: /dev/shm is not a tmpfs" >&2; exit 1; }
file_mb=${OVK_BENCH_FILE_MB:-256}
runs=${OVK_BENCH_RUNS:-5}
source "$here/timing.bash"
source "$here/sshd.bash"
work=$(mktemp -d /var/tmp/ovk-bench-sftp-read.XXXXXX)
shm=$(mktemp -d /dev/shm/ovk-bench-sftp-read.XXXXXX)
sshd_pid="" relay_pid="" ns_sshd_pid="" ns=""
cleanup() {
  local p
  for p in "$relay_pid" "$ns_sshd_pid" "$sshd_pid"; do [ -z "$p" ] || kill "$p" 2>/dev/null || true; done
  [ -z "$ns" ] || ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work" "$shm"
}
trap cleanup EXIT
chmod 755 "$work"

cipher=aes128-ctr
bench_sshd "$cipher"
head -c "$((file_mb * 1024 * 1024))" /dev/urandom >"$work/big.bin"
printf 'get %s/big.bin %s/sftp.bin\n' "$work" "$shm" >"$work/get"

# run_case NAME PORT [PREFIX]: both tools against 127.0.0.1:PORT, each command run under
# PREFIX (a network namespace) when given.
run_case() {
  local name=$1 p=$2 in=${3:-}
  local ours="rm -f $shm/ours.bin; $in env HOME=$work/home $reader $p $user $user_key $work/big.bin $shm/ours.bin"
  local sftp_cmd="sftp -q -o Ciphers=$cipher -o UserKnownHostsFile=$work/home/.ssh/known_hosts -i $user_key -P $p"
  local ref="rm -f $shm/sftp.bin; $in $sftp_cmd -b $work/get $user@127.0.0.1"
  local check ours_ciphers sftp_ciphers a b
  check=$(bash -c "$ours") || { echo "sftp_read.sh: $check" >&2; return 1; }
  cmp -s "$work/big.bin" "$shm/ours.bin" || { echo "sftp_read.sh: the download differs from the file" >&2; return 1; }
  ours_ciphers=$(sed -n 's/^ciphers //p' <<<"$check")
  sftp_ciphers=$(bash -c "rm -f $shm/sftp.bin; $in ${sftp_cmd/-q/-v} -b $work/get $user@127.0.0.1" 2>&1 |
    sed -n 's/.*kex: client->server cipher: \([^ ]*\).*/\1/p; s/.*kex: server->client cipher: \([^ ]*\).*/\1/p' | paste -sd' ')
  echo "$name: ciphers (out in): ovk $ours_ciphers, sftp $sftp_ciphers"
  a=$(median_ms "$ref")
  b=$(median_ms "$ours")
  printf '%-34s sftp %9.1f ms %7.1f MiB/s   ovk %9.1f ms %7.1f MiB/s   ratio %s\n' "SFTP -> tmpfs, 1 x ${file_mb} MiB" \
    "$a" "$(awk -v m="$file_mb" -v t="$a" 'BEGIN {print m / (t / 1000)}')" \
    "$b" "$(awk -v m="$file_mb" -v t="$b" 'BEGIN {print m / (t / 1000)}')" "$(ratio "$a" "$b")"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs"
run_case "loopback" "$port"

# 50 ms round trip: netem (25 ms each way) on the loopback of a network namespace of our
# own where the kernel has it, never on the host's; else a relay in user space that
# holds every chunk 25 ms each way.
ns=ovk-bench-$$
if ip netns add "$ns" 2>/dev/null && ip netns exec "$ns" ip link set lo up &&
  ip netns exec "$ns" tc qdisc add dev lo root netem delay 25ms 2>/dev/null; then
  ip netns exec "$ns" /usr/sbin/sshd -D -f "$work/sshd_config" -o "PidFile=$work/sshd-ns.pid" -E "$work/sshd-ns.log" &
  ns_sshd_pid=$!
  for _ in $(seq 100); do ip netns exec "$ns" ssh-keyscan -p "$port" 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
  echo "50 ms round trip: netem on the loopback of network namespace $ns"
  run_case "netem" "$port" "ip netns exec $ns"
else
  ip netns delete "$ns" 2>/dev/null || true
  ns=""
  echo "50 ms round trip: EMULATED by a delaying TCP relay in user space (no netem here)"
  python3 "$here/delay_relay.py" "$work/relay.port" "$port" 25 &
  relay_pid=$!
  for _ in $(seq 100); do [ -s "$work/relay.port" ] && break; sleep 0.1; done
  relay_port=$(cat "$work/relay.port")
  # The relay's address records the server's own host key.
  sed "s/^\[127.0.0.1\]:$port /[127.0.0.1]:$relay_port /" "$work/home/.ssh/known_hosts" >"$work/relay_known_hosts"
  cat "$work/relay_known_hosts" >>"$work/home/.ssh/known_hosts"
  run_case "relay" "$relay_port"
fi

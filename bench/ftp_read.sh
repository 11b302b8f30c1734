#!/usr/bin/env bash
# Many small downloads over FTP with explicit TLS from a loopback vsftpd (TLS required on
# both channels, the data channel's TLS session reused, as the tests run it): our storage
# client (build/bench/ovk-ftp-read: a file opened and read as a copy reads it) against
# `curl` fetching the same URLs in one process over one control connection, and against
# `lftp mirror --parallel=1` fetching the folder (when lftp is installed); then one large
# file against curl. Alternated run by run; prints medians and ratio = ours / theirs
# (below 1 is faster).
#   OVK_BENCH_FILES     number of files (default 100)
#   OVK_BENCH_FILE_KB   size of each file in KiB (default 64)
#   OVK_BENCH_BIG_MB    size of the large file in MiB (default 20)
#   OVK_BENCH_RUNS      timed runs per tool (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
reader=${OVK_BUILD_DIR:-$here/../build}/bench/ovk-ftp-read
[ -x "$reader" ] || { echo "ftp_read.sh: $reader is missing; run make build" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "ftp_read.sh: needs root to run its own vsftpd" >&2; exit 1; }
[ -x /usr/sbin/vsftpd ] || { echo "ftp_read.sh: vsftpd is not installed" >&2; exit 1; }
getent passwd ftp >/dev/null || { echo "ftp_read.sh: vsftpd's account \"ftp\" does not exist" >&2; exit 1; }
files=${OVK_BENCH_FILES:-100}
file_kb=${OVK_BENCH_FILE_KB:-64}
big_mb=${OVK_BENCH_BIG_MB:-20}
runs=${OVK_BENCH_RUNS:-5}
source "$here/timing.bash"
work=$(mktemp -d /var/tmp/ovk-bench-ftp-read.XXXXXX)
vsftpd_pid=""
cleanup() {
  [ -z "$vsftpd_pid" ] || kill "$vsftpd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A CA of our own and a server certificate for 127.0.0.1 signed by it.
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$work/ext"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=bench CA' -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null

mkdir -p "$work/root/pub/many" "$work/root/pub/big" "$work/empty" "$work/ours" "$work/curl" "$work/lftp"
for ((i = 0; i < files; i++)); do head -c "$((file_kb * 1024))" /dev/urandom >"$work/root/pub/many/f$i.bin"; done
head -c "$((big_mb << 20))" /dev/urandom >"$work/root/pub/big/big.bin"
chown -R ftp:ftp "$work/root/pub"
port=$(free_port)
pasv_min=$(free_port)
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=NO
anon_root=$work/root
pasv_enable=YES
pasv_min_port=$pasv_min
pasv_max_port=$((pasv_min + 31 > 65535 ? 65535 : pasv_min + 31))
connect_from_port_20=NO
secure_chroot_dir=$work/empty
isolate=NO
isolate_network=NO
seccomp_sandbox=NO
idle_session_timeout=60
data_connection_timeout=30
syslog_enable=NO
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$work/vsftpd.log
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_sslv2=NO
ssl_sslv3=NO
rsa_cert_file=$work/server.pem
rsa_private_key_file=$work/server.key
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
vsftpd_pid=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$vsftpd_pid" 2>/dev/null || { echo "ftp_read.sh: vsftpd ended: $(cat "$work/vsftpd.out")" >&2; exit 1; }
  sleep 0.05
done

remote=() curl_args=()
for ((i = 0; i < files; i++)); do
  remote+=("pub/many/f$i.bin")
  curl_args+=("ftp://127.0.0.1:$port/pub/many/f$i.bin" -o "$work/curl/f$i.bin")
done
ours="rm -f $work/ours/*; SSL_CERT_FILE=$work/ca.pem $reader $port $work/ours ${remote[*]}"
ref="rm -f $work/curl/*; curl -sS --ssl-reqd --cacert $work/ca.pem --user anonymous:bench ${curl_args[*]}"
lftp_ref="rm -rf $work/lftp/*; lftp -u anonymous,bench -e 'set ftp:ssl-force true; set ftp:ssl-protect-data true; \
set ssl:ca-file $work/ca.pem; mirror --parallel=1 pub/many $work/lftp/many; quit' 127.0.0.1:$port"
big_ours="rm -f $work/ours/*; SSL_CERT_FILE=$work/ca.pem $reader $port $work/ours pub/big/big.bin"
big_ref="rm -f $work/curl/*; curl -sS --ssl-reqd --cacert $work/ca.pem --user anonymous:bench \
ftp://127.0.0.1:$port/pub/big/big.bin -o $work/curl/big.bin"
have_lftp=$(command -v lftp >/dev/null && echo yes || echo no)

# Every tool must fetch every file whole before it is timed.
check=$(bash -c "$ours" 2>&1) || { echo "ftp_read.sh: $check" >&2; exit 1; }
check=$(bash -c "$ref" 2>&1) || { echo "ftp_read.sh: curl: $check" >&2; exit 1; }
for ((i = 0; i < files; i++)); do
  cmp -s "$work/root/pub/many/f$i.bin" "$work/ours/f$i.bin" || { echo "ftp_read.sh: f$i.bin differs (ours)" >&2; exit 1; }
  cmp -s "$work/root/pub/many/f$i.bin" "$work/curl/f$i.bin" || { echo "ftp_read.sh: f$i.bin differs (curl)" >&2; exit 1; }
done
if [ "$have_lftp" = yes ]; then
  check=$(bash -c "$lftp_ref" 2>&1) || { echo "ftp_read.sh: lftp: $check" >&2; exit 1; }
  diff -r "$work/root/pub/many" "$work/lftp/many" >/dev/null || { echo "ftp_read.sh: lftp's copy differs" >&2; exit 1; }
fi
check=$(bash -c "$big_ours" 2>&1) || { echo "ftp_read.sh: $check" >&2; exit 1; }
cmp -s "$work/root/pub/big/big.bin" "$work/ours/big.bin" || { echo "ftp_read.sh: big.bin differs (ours)" >&2; exit 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs, alternated"
pair=$(median_pair_ms "$ref" "$ours")
read -r a b <<<"$pair"
printf '%-38s curl %9.1f ms   ovk %9.1f ms   ratio %s\n' "FTP+TLS -> disk, $files x $file_kb KiB" "$a" "$b" "$(ratio "$b" "$a")"
if [ "$have_lftp" = yes ]; then
  pair=$(median_pair_ms "$lftp_ref" "$ours")
  read -r a b <<<"$pair"
  printf '%-38s lftp %9.1f ms   ovk %9.1f ms   ratio %s\n' "FTP+TLS -> disk, $files x $file_kb KiB" "$a" "$b" \
    "$(ratio "$b" "$a")"
fi
pair=$(median_pair_ms "$big_ref" "$big_ours")
read -r a b <<<"$pair"
printf '%-38s curl %9.1f ms   ovk %9.1f ms   ratio %s\n' "FTP+TLS -> disk, 1 x $big_mb MiB" "$a" "$b" "$(ratio "$b" "$a")"

#!/usr/bin/env bash
# Folders of many small files over object storage, through the headless tool
# (ovk-invoke start_transfer … --wait-event transfer-done) against the standard clients
# with one stream, on loopback servers the suites also run:
#   s3rver -> disk:      `rclone copy --transfers 1 --checkers 1`
#   Apache mod_dav -> disk and disk -> Apache mod_dav: curl, one process fetching or
#                        putting every file over one connection
# Each timed command starts from an empty destination. Alternated run by run; prints
# medians, the load and ratio = our time / theirs (below 1 is faster).
#   OVK_BENCH_S3_FILES   objects in the S3 folder (default 2000, 4 B each)
#   OVK_BENCH_DAV_FILES  files in the WebDAV folder (default 1000, 4 KiB each)
#   OVK_BENCH_RUNS       timed runs per tool and case (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
invoke=${OVK_BUILD_DIR:-$here/../build}/tools/ovk-invoke
s3rver=$here/../tests/servers/node_modules/s3rver/bin/s3rver.js
[ -x "$invoke" ] || { echo "storage_small_files.sh: $invoke is missing; run make build" >&2; exit 1; }
[ -f "$s3rver" ] || { echo "storage_small_files.sh: s3rver is missing; run make setup" >&2; exit 1; }
for tool in rclone curl node /usr/sbin/apache2; do
  command -v "$tool" >/dev/null || { echo "storage_small_files.sh: $tool is not installed" >&2; exit 1; }
done
s3_files=${OVK_BENCH_S3_FILES:-2000}
dav_files=${OVK_BENCH_DAV_FILES:-1000}
runs=${OVK_BENCH_RUNS:-5}
source "$here/timing.bash"
work=$(mktemp -d /var/tmp/ovk-bench-small.XXXXXX)
s3_pid="" dav_pid=""
cleanup() {
  [ -z "$s3_pid" ] || kill "$s3_pid" 2>/dev/null || true
  [ -z "$dav_pid" ] || kill "$dav_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  local port=$1 pid=$2 what=$3
  for _ in $(seq 400); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "storage_small_files.sh: $what ended: $(cat "$work/$what.out")" >&2; exit 1; }
    sleep 0.05
  done
  echo "storage_small_files.sh: $what did not listen in 20 s" >&2
  exit 1
}

# ---- s3rver, bucket "b", anonymous requests (neither side signs) ----
s3_port=$(free_port)
mkdir -p "$work/s3data"
# s3rver's continuation tokens use a cipher that OpenSSL 3 keeps in its legacy provider.
node --openssl-legacy-provider "$s3rver" -d "$work/s3data" -a 127.0.0.1 -p "$s3_port" --silent \
  --configure-bucket b >"$work/s3rver.out" 2>&1 &
s3_pid=$!
wait_port "$s3_port" "$s3_pid" s3rver
export RCLONE_CONFIG_S3_TYPE=s3 RCLONE_CONFIG_S3_PROVIDER=Other RCLONE_CONFIG_S3_ENDPOINT="http://127.0.0.1:$s3_port"
export RCLONE_CONFIG="$work/rclone.conf"
# Plain HTTP on loopback: rclone's S3 back end (1.60) fails on any custom CA bundle.
unset AWS_CA_BUNDLE
: >"$RCLONE_CONFIG"
mkdir -p "$work/seed/s3/many"
for ((i = 0; i < s3_files; i++)); do printf '%04d' "$((i % 10000))" >"$work/seed/s3/many/f$i"; done
rclone copy --transfers 8 "$work/seed/s3/many" s3:b/many

# ---- Apache mod_dav, no login ----
dav_port=$(free_port)
mkdir -p "$work/dav/www/dav/many" "$work/dav/www/dav/up" "$work/dav/www/dav/curl-up/many" "$work/dav/run"
head -c 4096 /dev/urandom >"$work/seed4k"
for ((i = 0; i < dav_files; i++)); do cp "$work/seed4k" "$work/dav/www/dav/many/f$i"; done
mkdir -p "$work/up"
cp -r "$work/dav/www/dav/many" "$work/up/many"
mods=/usr/lib/apache2/modules
{
  for m in mpm_event authz_core dav dav_fs; do echo "LoadModule ${m}_module $mods/mod_$m.so"; done
  echo "ServerName 127.0.0.1"
  echo "Listen 127.0.0.1:$dav_port"
  echo "PidFile $work/dav/run/httpd.pid"
  echo "DefaultRuntimeDir $work/dav/run"
  echo "Mutex file:$work/dav/run default"
  echo "ErrorLog $work/dav/error.log"
  echo "DocumentRoot $work/dav/www"
  echo "DAVLockDB $work/dav/run/davlock"
  # Apache drops to an unprivileged account, which must own what it serves.
  if [ "$(id -u)" = 0 ]; then echo "User nobody"; echo "Group nogroup"; fi
  echo "<Directory $work/dav/www/dav>"
  echo "  DAV On"
  echo "  Require all granted"
  echo "</Directory>"
} >"$work/dav/httpd.conf"
[ "$(id -u)" != 0 ] || chown -R nobody:nogroup "$work/dav"
/usr/sbin/apache2 -f "$work/dav/httpd.conf" -DFOREGROUND >"$work/apache.out" 2>&1 &
dav_pid=$!
wait_port "$dav_port" "$dav_pid" apache
dav_url="http://127.0.0.1:$dav_port/dav"

# ---- the headless tool's connections ----
mkdir -p "$work/config/com.pexmoor.orvanekestrune" "$work/home"
cat >"$work/config/com.pexmoor.orvanekestrune/connections.json" <<EOF
[{"id":"s3","name":"s3","kind":"s3","endpoint":"http://127.0.0.1:$s3_port","bucket":"b"},
 {"id":"dav","name":"dav","kind":"webdav","endpoint":"$dav_url"}]
EOF
ovk() {
  printf 'HOME=%s XDG_CONFIG_HOME=%s DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent %s start_transfer %s %s' \
    "$work/home" "$work/config" "$invoke" \
    "'{\"op\":\"copy\",\"sources\":[\"$1\"],\"destDir\":\"$2\",\"decisions\":{},\"totalFiles\":0,\"totalBytes\":0}'" \
    "--wait-event transfer-done --timeout 600"
}
# The tool exits 0 once "transfer-done" came, whatever it says: a failed transfer must
# fail the run.
ovk_ok() { echo "out=\$($(ovk "$1" "$2") 2>&1) && case \$out in *'\"ok\":true'*) ;; *) echo \"\$out\" >&2; false;; esac"; }

# curl's URL lists, one process and one connection each way.
for ((i = 0; i < dav_files; i++)); do
  printf 'url = "%s/many/f%d"\noutput = "%s/down/curl-dav/f%d"\n' "$dav_url" "$i" "$work" "$i"
done >"$work/curl-down.cfg"
for ((i = 0; i < dav_files; i++)); do
  printf 'upload-file = "%s/up/many/f%d"\nurl = "%s/curl-up/many/f%d"\noutput = "/dev/null"\n' "$work" "$i" "$dav_url" "$i"
done >"$work/curl-up.cfg"
mkdir -p "$work/down"

s3_ours="rm -rf $work/down/ovk-s3; $(ovk_ok "ovk://s3/many" "$work/down/ovk-s3")"
s3_ref="rm -rf $work/down/rclone-s3; rclone copy --transfers 1 --checkers 1 s3:b/many $work/down/rclone-s3/many"
dav_down_ours="rm -rf $work/down/ovk-dav; $(ovk_ok "ovk://dav/many" "$work/down/ovk-dav")"
dav_down_ref="rm -rf $work/down/curl-dav; mkdir -p $work/down/curl-dav; curl -sS --fail -K $work/curl-down.cfg"
dav_up_ours="rm -rf $work/dav/www/dav/up/many; $(ovk_ok "$work/up/many" "ovk://dav/up")"
dav_up_ref="rm -f $work/dav/www/dav/curl-up/many/*; curl -sS --fail -K $work/curl-up.cfg"

# Every tool must copy every file whole before it is timed.
for c in "$s3_ours" "$s3_ref" "$dav_down_ours" "$dav_down_ref" "$dav_up_ours" "$dav_up_ref"; do
  out=$(eval "$c" 2>&1) || { echo "storage_small_files.sh: $c: $out" >&2; exit 1; }
done
diff -r "$work/seed/s3/many" "$work/down/ovk-s3/many" >/dev/null || { echo "storage_small_files.sh: S3 copy differs (ovk)" >&2; exit 1; }
diff -r "$work/seed/s3/many" "$work/down/rclone-s3/many" >/dev/null || { echo "storage_small_files.sh: S3 copy differs (rclone)" >&2; exit 1; }
diff -r "$work/up/many" "$work/down/ovk-dav/many" >/dev/null || { echo "storage_small_files.sh: WebDAV download differs (ovk)" >&2; exit 1; }
diff -r "$work/up/many" "$work/down/curl-dav" >/dev/null || { echo "storage_small_files.sh: WebDAV download differs (curl)" >&2; exit 1; }
diff -r "$work/up/many" "$work/dav/www/dav/up/many" >/dev/null || { echo "storage_small_files.sh: WebDAV upload differs (ovk)" >&2; exit 1; }
diff -r "$work/up/many" "$work/dav/www/dav/curl-up/many" >/dev/null || { echo "storage_small_files.sh: WebDAV upload differs (curl)" >&2; exit 1; }

case_line() {
  local name=$1 tool=$2 ref=$3 ours=$4 a b
  read -r a b <<<"$(median_pair_ms "$ref" "$ours")"
  printf '%-34s %-6s %9.1f ms   ovk %9.1f ms   ratio %s\n' "$name" "$tool" "$a" "$b" "$(ratio "$b" "$a")"
}
echo "load average before: $(load_average); cores: $(nproc); runs: $runs each (median), alternated"
case_line "S3 -> disk, $s3_files x 4 B" rclone "$s3_ref" "$s3_ours"
case_line "WebDAV -> disk, $dav_files x 4 KiB" curl "$dav_down_ref" "$dav_down_ours"
case_line "disk -> WebDAV, $dav_files x 4 KiB" curl "$dav_up_ref" "$dav_up_ours"
echo "load average after: $(load_average)"

#!/usr/bin/env bash
# Listing a 10,000-object folder of an S3-compatible server on loopback (s3rver): the
# median wall time of the storage layer's one-level list against `aws s3 ls` on the same
# folder, printed as a ratio (below 1 means faster than the tool).
#
#   OVK_BENCH_S3_OBJECTS  objects in the folder (default 10000)
#   OVK_BENCH_RUNS        timed runs of each command (default 5; one warm-up run first)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${OVK_STORAGE_LIST:-$here/../build/tools/ovk-storage-list}
objects=${OVK_BENCH_S3_OBJECTS:-10000}
runs=${OVK_BENCH_RUNS:-5}
s3rver=$here/../tests/servers/node_modules/s3rver/bin/s3rver.js
aws=/usr/bin/aws

[ -x "$tool" ] || { echo "missing $tool (run make build)" >&2; exit 1; }
[ -f "$s3rver" ] || { echo "missing s3rver (run make build)" >&2; exit 1; }
work=$(mktemp -d /tmp/ovk-bench-s3.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
node --openssl-legacy-provider "$s3rver" -d "$work/data" -a 127.0.0.1 -p "$port" --silent --configure-bucket bench \
  >"$work/s3rver.log" 2>&1 &
pid=$!
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# Fill the folder with small objects, 16 uploads at a time.
python3 - "$port" "$objects" <<'PY'
import sys, urllib.request, concurrent.futures
port, n = int(sys.argv[1]), int(sys.argv[2])
def put(i):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/bench/folder/obj{i:06d}.dat", data=b"x" * (i % 300), method="PUT")
    urllib.request.urlopen(req).read()
with concurrent.futures.ThreadPoolExecutor(16) as ex:
    list(ex.map(put, range(n)))
PY

export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 AWS_CONFIG_FILE=/dev/null
export OVK_S3_KEY=S3RVER OVK_S3_SECRET=S3RVER
endpoint="http://127.0.0.1:$port"
got=$("$tool" "$endpoint" bench folder/ | wc -l)
want=$("$aws" --endpoint-url "$endpoint" s3 ls s3://bench/folder/ | wc -l)
[ "$got" -eq "$objects" ] && [ "$want" -eq "$objects" ] || { echo "listed $got and $want of $objects" >&2; exit 1; }

source "$here/timing.bash"
ours=$(median_ms "'$tool' '$endpoint' bench folder/")
theirs=$(median_ms "'$aws' --endpoint-url '$endpoint' s3 ls s3://bench/folder/")
echo "list of $objects objects: storage layer ${ours} ms, aws s3 ls ${theirs} ms, ratio $(ratio "$ours" "$theirs")"

#!/usr/bin/env bash
# The updater end to end in the real window under Xvfb. A test build of the program gets,
# in its own copy, a loopback HTTPS endpoint, a test CA and a key made for this run with
# minisign; each case runs a fresh link of that copy from a folder of its own:
#   - "Check for Updates…" shows the notice, "Restart to update" installs the signed file
#     and the restart runs it (the new file says so on standard output);
#   - a bad signature, a replayed older build, a cut download: "Update failed: …", the
#     file unchanged, no temporary left;
#   - a manifest of 0.9.19 or 0.9.18: "Orvane Kestrune is up to date.";
#   - a folder the user cannot write: the package-manager message;
#   - an empty key: the check fails at once and the server gets no request.
#   window_update.sh PROGRAM            (starts Xvfb itself; PROGRAM is the test build)
set -euo pipefail
app=${1:?usage: window_update.sh PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
log="$work/setup.log"
: >"$log"
trap 'fail "a command failed at line $LINENO"' ERR

# --- the server, its CA and the signing key
mkdir -p "$work/ca" "$work/srv"
sh "$here/../update/make-test-ca.sh" "$work/ca"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
srv=$work/srv
: >"$srv/hits"
python3 "$here/../update/https_server.py" "$srv" "$work/ca/server.pem" "$work/ca/server.key" >"$work/port" 2>>"$log" &
server=$!
pid=""
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap cleanup EXIT
until_within "$START_SECONDS" test -s "$work/port" || fail "the update server did not start in $START_SECONDS s"
port=$(head -1 "$work/port")
[ -n "$port" ] || fail "the update server did not start"
base="https://127.0.0.1:$port"

# The new build says what it is and ends; an older build was signed for 0.9.19; an
# altered copy of the new build keeps the new build's signature.
sign() { minisign -S -s "$work/key.sec" -m "$srv/$1" -t "version:$2" -x "$srv/$1.minisig" >/dev/null; }
printf '#!/bin/sh\necho "update test: the installed build 0.9.20 runs"\n' >"$srv/build-0.9.20"
printf '#!/bin/sh\necho "update test: the old build 0.9.19 runs"\n' >"$srv/build-0.9.19"
sign build-0.9.20 0.9.20
sign build-0.9.19 0.9.19
{ cat "$srv/build-0.9.20"; echo '# altered'; } >"$srv/build-altered"
cp "$srv/build-0.9.20.minisig" "$srv/build-altered.minisig"

manifest() {  # VERSION PATH-ON-SERVER BUILD-WHOSE-SIGNATURE
  jq -n --arg v "$1" --arg url "$base/$2" --arg sig "$(cat "$srv/$3.minisig")" --arg p "linux-$(uname -m)" \
    '{version: $v, notes: "test", pub_date: "2026-12-01T00:00:00Z", platforms: {($p): {url: $url, signature: $sig}}}' \
    >"$srv/latest.json"
}

# --- the test build's slots, filled in copies of the program
fill() {  # FROM TO KEY
  python3 - "$1" "$2" "$base/latest.json" "$3" "$work/ca/ca.pem" <<'PY'
import sys
src, dst, endpoint, key, ca = sys.argv[1:6]
data = bytearray(open(src, 'rb').read())
for name, value in (('endpoint', endpoint), ('public-key', key), ('ca-file', ca)):
    marker = b'@ovk-update-slot:%s@' % name.encode()
    at = data.find(marker)
    if at < 0 or data.find(marker, at + 1) >= 0:
        sys.exit('the program has no single slot ' + name)
    value = value.encode() + b'\0'
    if len(value) > 512:
        sys.exit('the value for ' + name + ' is too long')
    data[at:at + len(value)] = value
open(dst, 'wb').write(data)
PY
  chmod 755 "$2"
}
prog=$work/orvane-kestrune
fill "$app" "$prog" "$(sed -n 2p "$work/key.pub")"
fill "$app" "$work/orvane-kestrune-nokey" ""
prog_sum=$(sha256sum <"$prog")

# --- one case: a fresh folder holding a link of the program, started with the trace on
n=0
start() {  # [WRAPPER...]
  n=$((n + 1))
  dir=$work/case-$n
  mkdir "$dir"
  ln "${exe:-$prog}" "$dir/orvane-kestrune"
  log=$dir.log
  OVK_TRACE_PAGE=1 "$@" "$dir/orvane-kestrune" >"$log" 2>&1 &
  pid=$!
  wait_for_window
  WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
  wait_for "both panels' listings" panels_painted
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Orvane Kestrune > Check for Updates…, from the menu bar.
checks() { grep -c '^page: flash Checking for updates' "$log" || true; }
menu_open() { [ "$(windows)" -ge 2 ]; }
checks_above() { [ "$(checks)" -gt "$1" ]; }
check_for_updates() {
  local before
  before=$(checks)
  xdotool mousemove --window "$wid" 20 10 click 1
  wait_for "the first menu" menu_open
  sleep 0.5
  xdotool key --delay 150 Down Down Return
  wait_for "the check to start" checks_above "$before"
}
flash() { grep -q "^page: flash $1" "$log"; }

# Presses the notice's "Restart to update" where the page reports it. The notice can
# still move after it is first reported (the footer lays out again once the check's flash
# goes), so the press is made at the latest reported place and made again, within the
# step's deadline, while nothing shows it was taken: the notice turning to "Updating to",
# a flash of the install's failure, or the program ending to restart.
pressed() {  # UPDATING-BEFORE FAILED-BEFORE
  more_traced 'notice {"text":"Updating to' "$1" || more_traced 'flash Update failed' "$2" ||
    ! kill -0 "$pid" 2>/dev/null
}
restart_to_update() {
  wait_for "the update notice" grep -q '^page: notice {"text":"0.9.20 is ready. "' "$log"
  local line x y view updating failed deadline=$((SECONDS + STEP_SECONDS))
  updating=$(traced_count 'notice {"text":"Updating to')
  failed=$(traced_count 'flash Update failed')
  while :; do
    line=$(grep '^page: notice {"text":"0.9.20 is ready. "' "$log" | tail -1 | sed 's/^page: notice //')
    x=$(jq -r '.button.x' <<<"$line")
    y=$(jq -r '.button.y' <<<"$line")
    view=$(jq -r '.viewHeight' <<<"$line")
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --window "$wid" "$x" $((HEIGHT - view + y)) click 1
    until_within 3 pressed "$updating" "$failed" && return 0
    [ "$SECONDS" -lt "$deadline" ] ||
      fail "case $n: $STEP_SECONDS s of presses at the notice's button took none; the last notice: $line"
  done
}

# The case's program file is the one it started with, and nothing else is in its folder.
unchanged() {
  [ "$(sha256sum <"$dir/orvane-kestrune")" = "$prog_sum" ] || fail "case $n: the program file changed"
  [ "$(ls -A "$dir")" = "orvane-kestrune" ] || fail "case $n: left in the folder: $(ls -A "$dir" | tr '\n' ' ')"
}

install_fails() {  # WHAT EXPECTED-MESSAGE-START
  start
  check_for_updates
  restart_to_update
  wait_for "$1 to fail the install" flash "Update failed: $2"
  kill -0 "$pid" 2>/dev/null || fail "case $n ($1): the program ended"
  stop
  unchanged
}

manifest 0.9.20 build-altered build-altered
install_fails "an altered build" "the update's signature does not verify"
manifest 0.9.20 build-0.9.19 build-0.9.19
install_fails "a replayed older build" "the update's signature is for another version"
manifest 0.9.20 cut/build-0.9.20 build-0.9.20
install_fails "a cut download" "$base/cut/build-0.9.20: "

for v in 0.9.19 0.9.18; do
  manifest "$v" build-0.9.19 build-0.9.19
  start
  check_for_updates
  wait_for "the check of a $v manifest" flash 'Orvane Kestrune is up to date\.$'
  stop
done

# A folder the user cannot write: read-only to an ordinary user; for root, which writes
# every folder, a read-only mount of it in a mount namespace of its own.
manifest 0.9.20 build-0.9.20 build-0.9.20
hits_before=$(wc -l <"$srv/hits")
readonly_run=()
if [ "$(id -u)" = 0 ]; then
  probe=$(mktemp -d "$work/probe.XXXXXX")
  if unshare -m sh -c 'mount --bind -o ro "$1" "$1" && ! touch "$1/x" 2>/dev/null' sh "$probe" 2>/dev/null; then
    readonly_run=(unshare -m sh -c 'mount --bind -o ro "${0%/*}" "${0%/*}" && exec "$0"')
  fi
  rmdir "$probe"
fi
if [ "$(id -u)" != 0 ] || [ "${#readonly_run[@]}" -gt 0 ]; then
  n_next=$((n + 1))
  mkdir "$work/case-$n_next"
  ln "$prog" "$work/case-$n_next/orvane-kestrune"
  [ "$(id -u)" = 0 ] || chmod 555 "$work/case-$n_next"
  n=$n_next
  dir=$work/case-$n
  log=$dir.log
  OVK_TRACE_PAGE=1 "${readonly_run[@]}" "$dir/orvane-kestrune" >"$log" 2>&1 &
  pid=$!
  wait_for_window
  WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
  wait_for "both panels' listings" panels_painted
  check_for_updates
  restart_to_update
  wait_for "the package-manager message" \
    flash "Update failed: $dir/orvane-kestrune: installed by the system's package manager; update it there\$"
  stop
  chmod 755 "$dir"
  unchanged
  grep -q '/build-0.9.20$' <(tail -n +$((hits_before + 1)) "$srv/hits") \
    && fail "the read-only install still downloaded the build"
else
  echo "note: no read-only folder can be made here (root without mount namespaces); that case is not run"
  not_run="the read-only install"
fi

# An empty key: the check fails at once; neither it nor the automatic check asks the server.
exe=$work/orvane-kestrune-nokey
hits_before=$(wc -l <"$srv/hits")
start
check_for_updates
wait_for "the refused check" \
  flash 'Could not check for updates: Updates are off in this build: no update signing key is configured$'
sleep 2.5   # past the automatic check, 2 s after the start
[ "$(wc -l <"$srv/hits")" = "$hits_before" ] || fail "a build without a key asked the server: $(tail -n +$((hits_before + 1)) "$srv/hits" | tr '\n' ' ')"
stop
exe=""

# The update itself: the signed file replaces the program and is what the restart runs.
manifest 0.9.20 build-0.9.20 build-0.9.20
start
check_for_updates
restart_to_update
wait_for "the restarted program" grep -q '^update test: the installed build 0.9.20 runs$' "$log"
ended() { ! kill -0 "$pid" 2>/dev/null; }
until_within "$STEP_SECONDS" ended || fail "the process did not become the new build"
wait "$pid" 2>/dev/null || true
pid=""
cmp -s "$dir/orvane-kestrune" "$srv/build-0.9.20" || fail "the installed file is not the signed build"
[ "$(stat -c %a "$dir/orvane-kestrune")" = 755 ] || fail "the installed file is not 0755"
[ "$(ls -A "$dir")" = "orvane-kestrune" ] || fail "left in the folder: $(ls -A "$dir" | tr '\n' ' ')"
if [ -n "${not_run:-}" ]; then
  # Everything else passed; ctest shows the suite as skipped (its SKIP_RETURN_CODE).
  echo "window update test passed, but not $not_run"
  exit 77
fi
echo "window update test passed"

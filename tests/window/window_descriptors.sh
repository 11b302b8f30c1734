#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders: its listening sockets
# (the photo rescue listener, the media server) are close-on-exec, no process of the web
# view holds any of them, and the window holds no descriptor beyond the standard three
# that a program it starts would inherit. The page-server's listening socket is
# close-on-exec as well.
#   window_descriptors.sh PROGRAM PAGE_SERVER   (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_descriptors.sh PROGRAM PAGE_SERVER}
page_server=${2:?usage: window_descriptors.sh PROGRAM PAGE_SERVER}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1280x800 "$0" "$app" "$page_server"
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
server=""
cleanup() {
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  [ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  remove_tree "$work"
}
trap cleanup EXIT
wait_for_window

# The inodes of the sockets listening on TCP (IPv4 and IPv6), one a line.
listening_inodes() { awk 'FNR > 1 && $4 == "0A" {print $10}' /proc/net/tcp /proc/net/tcp6; }
# "FD INODE" of each socket PID holds.
sockets_of() { # PID
  local f target
  for f in /proc/"$1"/fd/*; do
    target=$(readlink "$f" 2>/dev/null) || continue
    [[ "$target" == socket:\[*\] ]] && { target=${target#socket:[}; echo "${f##*/} ${target%]}"; }
  done
  return 0
}
# "FD INODE" of each listening TCP socket PID holds.
listening_of() { # PID
  local listening
  listening=$(listening_inodes)
  sockets_of "$1" | while read -r fd inode; do grep -qx "$inode" <<<"$listening" && echo "$fd $inode"; done
  return 0
}
cloexec() { # PID FD
  local flags
  flags=$(awk '$1 == "flags:" {print $2}' "/proc/$1/fdinfo/$2")
  (( (8#$flags & 8#2000000) != 0 ))
}
# The process ids under PID (its children, theirs, ...).
descendants() { # PID
  local c
  for c in $(ps -o pid= --ppid "$1"); do echo "$c"; descendants "$c"; done
  return 0
}

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted
two_listening() { [ "$(listening_of "$pid" | wc -l)" -ge 2 ]; }
wait_for "the rescue listener and the media server listening" two_listening
web_processes() { [ "$(descendants "$pid" | wc -l)" -ge 2 ]; }
wait_for "the web view's processes" web_processes

ours=$(listening_of "$pid")
while read -r fd inode; do
  cloexec "$pid" "$fd" || fail "the window's listening socket $fd (inode $inode) is not close-on-exec"
done <<<"$ours"

# The window's descriptors a started program would inherit: none beyond 0, 1 and 2.
for f in /proc/"$pid"/fd/*; do
  fd=${f##*/}
  [ "$fd" -le 2 ] && continue
  [ -e "/proc/$pid/fdinfo/$fd" ] || continue   # closed meanwhile
  cloexec "$pid" "$fd" 2>/dev/null || [ ! -e "/proc/$pid/fdinfo/$fd" ] ||
    fail "the window's descriptor $fd ($(readlink "$f")) is not close-on-exec"
done

for child in $(descendants "$pid"); do
  name=$(cat "/proc/$child/comm" 2>/dev/null) || continue
  held=$(sockets_of "$child")
  while read -r fd inode; do
    if grep -q " $inode\$" <<<"$held"; then
      fail "$name ($child) holds the window's listening socket (inode $inode, the window's fd $fd)"
    fi
  done <<<"$ours"
done
echo "web view processes checked: $(descendants "$pid" | while read -r c; do cat "/proc/$c/comm"; done | tr '\n' ' ')"

# The page-server: its one listening socket is close-on-exec too.
"$page_server" >"$work/server.out" 2>&1 &
server=$!
server_listening() { [ -n "$(listening_of "$server")" ]; }
wait_for "the page-server listening" server_listening
while read -r fd inode; do
  cloexec "$server" "$fd" || fail "the page-server's listening socket $fd (inode $inode) is not close-on-exec"
done < <(listening_of "$server")

echo "window descriptors test passed"

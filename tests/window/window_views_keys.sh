#!/usr/bin/env bash
# The real program under Xvfb with temporary HOME and XDG folders, driven by keys alone:
# - two conflicts in a row: the first answered with Overwrite, the second opens on Keep
#   Both again and Enter keeps both;
# - a copy out of a zip that leaves out an entry whose name holds a right-to-left
#   override: the footer shows the override as an escape, never the raw character;
# - the photo rescue view holds the focus: it opens on its default button, Tab and
#   Shift+Tab go round its own controls, Enter presses the focused one, Escape closes it;
# - a saved WebDAV connection (Apache's mod_dav on loopback) opened with Ctrl+K and its
#   number: "Connecting to dav..." goes once the listing came, and Shift+F6 on a file of
#   it is refused with the core's words before any rename dialog opens.
#   window_views_keys.sh PROGRAM   (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_views_keys.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1280x800 "$0" "$app"
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

mkdir -p "$HOME/Dest"
printf 'new-a' >"$HOME/a.txt"
printf 'new-b' >"$HOME/b.txt"
printf 'old-a' >"$HOME/Dest/a.txt"
printf 'old-b' >"$HOME/Dest/b.txt"
# A folder d in a zip, with one entry whose name climbs out of it and holds U+202E.
python3 - "$HOME/h.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("d/ok.txt", "ok")
    z.writestr("d/../\u202etxt.exe", "x")
PY

# The WebDAV server, served from a folder of its own that its account can reach (the
# test's folder is private).
dav=$(mktemp -d)
chmod 755 "$dav"
dav_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dav/www/dav" "$dav/run"
printf 'remote' >"$dav/www/dav/b.txt"
mods=/usr/lib/apache2/modules
{
  for m in mpm_event authz_core dav dav_fs; do echo "LoadModule ${m}_module $mods/mod_$m.so"; done
  echo "ServerName 127.0.0.1"
  echo "Listen 127.0.0.1:$dav_port"
  echo "PidFile $dav/run/httpd.pid"
  echo "ErrorLog $dav/error.log"
  echo "DocumentRoot $dav/www"
  echo "DAVLockDB $dav/run/davlock"
  # Apache drops to an unprivileged account, which must own what it serves.
  if [ "$(id -u)" = 0 ]; then echo "User nobody"; echo "Group nogroup"; fi
  echo "<Directory $dav/www/dav>"
  echo "  DAV On"
  echo "  Require all granted"
  echo "</Directory>"
} >"$dav/httpd.conf"
[ "$(id -u)" != 0 ] || chown -R nobody:nogroup "$dav"
/usr/sbin/apache2 -f "$dav/httpd.conf" -DFOREGROUND >"$dav/apache.out" 2>&1 &
dav_pid=$!
config="$XDG_CONFIG_HOME/com.pexmoor.orvanekestrune"
mkdir -p "$config"
printf '[{"id":"dav","name":"dav","kind":"webdav","endpoint":"http://127.0.0.1:%s/dav"}]\n' "$dav_port" \
  >"$config/connections.json"

pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  kill "$dav_pid" 2>/dev/null || true
  wait "$dav_pid" 2>/dev/null || true
  remove_tree "$dav"
  remove_tree "$work"
}
trap cleanup EXIT
dav_up() { (exec 3<>"/dev/tcp/127.0.0.1/$dav_port") 2>/dev/null; }
until_within "$START_SECONDS" dav_up || { cat "$dav/apache.out" >&2; echo "FAIL: Apache did not listen" >&2; exit 1; }

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
wait_for_window

keys() { xdotool key --delay 120 "$@"; }
painted() { traced "painted {\"side\":\"$1\",\"path\":\"$2\""; }
focus_count() { traced_count 'focus '; }
# The last focus line: {"dialog":TITLE or null,"control":TEXT}.
last_focus() { grep '^page: focus ' "$log" | tail -1 | sed 's/^page: focus //'; }
focus_is() { [ "$(last_focus)" = "$1" ]; }
# Sends KEY and waits until the focus has moved onto WHERE (a focus line as above).
focus_after() {  # KEY WHERE
  local before
  before=$(focus_count)
  keys "$1"
  wait_for "$1 to move the focus (now $(last_focus))" more_traced 'focus ' "$before"
  wait_for "$1 to put the focus on $2 (it is on $(last_focus))" focus_is "$2"
}
# The last footer line, as the document shows it.
last_footer() { grep '^page: footer ' "$log" | tail -1 | sed 's/^page: footer //'; }
footer_flash_is() { [ "$(last_footer | jq -r .flash)" = "$1" ]; }

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted
xdotool mousemove --window "$wid" 640 790 click 1

# ---- two conflicts in a row ----
# The rows: .., Dest, a.txt, b.txt, h.zip. The right panel goes into Dest.
keys Tab Down Return
wait_for "the right panel in Dest" painted right "$HOME/Dest"
keys Tab Down Down space Down space
before=$(dialogs_traced)
keys F5
wait_dialog "$before"
wait_for "the destination field focused" focus_is '{"dialog":"Copy 2 items to:","control":"text"}'
conflict='Destination already exists'
before=$(dialogs_traced)
keys Return
wait_dialog "$before"
wait_for "Keep Both focused" focus_is "{\"dialog\":\"$conflict\",\"control\":\"Keep Both\"}"
# "Apply to all remaining" off, then Overwrite for the first one.
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Skip\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Overwrite\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"Cancel\"}"
focus_after shift+Tab "{\"dialog\":\"$conflict\",\"control\":\"checkbox Apply to all remaining\"}"
keys space
focus_after Tab "{\"dialog\":\"$conflict\",\"control\":\"Cancel\"}"
focus_after Tab "{\"dialog\":\"$conflict\",\"control\":\"Overwrite\"}"
# The second question opens on its default button, not on the Overwrite just pressed.
focus_after Return "{\"dialog\":\"$conflict\",\"control\":\"Keep Both\"}"
keys Return
wait_for "the copy's end" traced 'flash Copy 2 files done'
[ "$(cat "$HOME/Dest/a.txt")" = new-a ] || fail "the first conflict was not overwritten"
[ "$(cat "$HOME/Dest/b.txt")" = old-b ] || fail "Enter on the second conflict overwrote it: $(cat "$HOME/Dest/b.txt")"
kept=$(find "$HOME/Dest" -type f ! -name a.txt ! -name b.txt)
[ "$(echo "$kept" | wc -l)" = 1 ] && [ "$(cat "$kept")" = new-b ] ||
  fail "Keep Both did not keep the incoming b.txt beside the old one: $(ls "$HOME/Dest")"

# ---- a hostile name in the footer ----
keys End Return
wait_for "the left panel inside h.zip" painted left "$HOME/h.zip!"
keys Down
before=$(dialogs_traced)
keys F5
wait_dialog "$before"
keys Return
left_out="left out $HOME/h.zip!/d/../"
# The plan counts the entry left out too: the label's number is the core's.
wait_for "the copy out of the zip to end" traced "flash Copy [0-9]* files\\? done (1 skipped; left out "
shown="$left_out\\u{202E}txt.exe: unsafe name in archive)"
footer_escaped() { [[ "$(last_footer | jq -r .flash)" == "Copy "*" done (1 skipped; $shown" ]]; }
wait_for "the footer to show the left-out name escaped (it shows $(last_footer))" footer_escaped
if grep '^page: footer ' "$log" | grep -q $'\u202e'; then
  fail "the footer drew a raw right-to-left override: $(grep '^page: footer ' "$log" | grep $'\u202e')"
fi
[ "$(cat "$HOME/Dest/d/ok.txt")" = ok ] || fail "d/ok.txt was not copied out of the zip"
[ -z "$(find "$HOME" -name $'*\u202e*')" ] || fail "the unsafe entry was written"
keys BackSpace
wait_for "the left panel back home" more_traced "painted {\"side\":\"left\",\"path\":\"$HOME\"" 0

# ---- the rescue view keeps the keys ----
view='Google Photos rescue'
in_view() { last_focus | jq -e --arg v "$view" '.dialog == $v' >/dev/null; }
before=$(focus_count)
keys ctrl+shift+p
wait_for "the rescue view to take the focus" more_traced 'focus ' "$before"
wait_for "the focus in the rescue view (it is on $(last_focus))" in_view
opening="{\"dialog\":\"$view\",\"control\":\"Open photos:// in the panel\"}"
# With no bridge running yet it opens on Start bridge; Enter presses it.
if focus_is "{\"dialog\":\"$view\",\"control\":\"Start bridge\"}"; then
  keys Return
fi
wait_for "the rescue view on its default button (it is on $(last_focus))" focus_is "$opening"
# Tab goes round the view's own controls and comes back.
seen=()
for _ in $(seq 1 12); do
  before=$(focus_count)
  keys Tab
  wait_for "Tab to move the focus in the rescue view" more_traced 'focus ' "$before"
  in_view || fail "Tab left the rescue view for $(last_focus)"
  focus_is "$opening" && break
  seen+=("$(last_focus | jq -r .control)")
done
focus_is "$opening" || fail "Tab did not come round to the opening button; it went to: ${seen[*]}"
for control in ✕ 'Copy token' 'checkbox Start with the app' div; do
  printf '%s\n' "${seen[@]}" | grep -qxF "$control" || fail "Tab never reached \"$control\"; it went to: ${seen[*]}"
done
# Shift+Tab goes the other way round.
before=$(focus_count)
keys shift+Tab
wait_for "Shift+Tab to move the focus" more_traced 'focus ' "$before"
in_view || fail "Shift+Tab left the rescue view for $(last_focus)"
[ "$(last_focus | jq -r .control)" = "${seen[-1]}" ] || fail "Shift+Tab went to $(last_focus), not ${seen[-1]}"
focus_after Tab "$opening"
# Escape closes the view (while it is open, Shift+Ctrl+P is its own key and does nothing),
# and it opens again on its default button.
keys Escape
before=$(focus_count)
keys ctrl+shift+p
wait_for "the rescue view again after Escape closed it" more_traced 'focus ' "$before"
wait_for "the rescue view on its default button again (it is on $(last_focus))" focus_is "$opening"
# Enter presses the focused button: the panel shows the photo library.
keys Return
wait_for "the photo library's flash" traced 'flash Showing your Photos library.'
wait_for "the left panel on photos://" painted left 'photos://'
keys BackSpace

# ---- a remote folder: the connecting message goes, a rename is refused at once ----
keys ctrl+k
wait_for "the connections dialog" traced 'dialog {"title":"Connections","open":true'
keys 1
wait_for "the connecting message" traced 'flash Connecting to dav...'
wait_for "the left panel on the WebDAV folder" painted left 'ovk://dav/'
wait_for "the connecting message to go once the listing came (the footer: $(last_footer))" footer_flash_is ''
keys Down
keys shift+F6
wait_for "the rename refused with the core's words" traced 'flash ovk://dav/b.txt: That operation is local-only for now'
traced 'dialog {"title":"Rename' && fail "a rename dialog opened for a remote file"
[ "$(cat "$dav/www/dav/b.txt")" = remote ] || fail "the remote file changed"

import -window "$wid" "$work/views-keys.png" 2>/dev/null || true
echo "window views keys test passed"

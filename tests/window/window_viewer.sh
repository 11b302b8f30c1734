#!/usr/bin/env bash
# The viewer in the real program under Xvfb: a viewed HTML page with a script, a remote
# image and a link covering the whole page reaches no loopback counter and its clicked
# link opens nothing; a PDF page is drawn (blue square on white) under the page policy.
#   window_viewer.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_viewer.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
log="$work/app.log"
hits="$work/hits"
: >"$hits"
trap 'fail "a command failed at line $LINENO"' ERR

# A loopback counter: every request it gets is one line in $hits.
python3 - "$work/port" "$hits" <<'PY' &
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(sys.argv[2], 'a').write(self.path + '\n')
        self.send_response(204); self.end_headers()
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(sys.argv[1], 'w').write(str(s.server_address[1]))
s.serve_forever()
PY
counter=$!
until_within "$START_SECONDS" test -s "$work/port" || fail "the counter did not start in $START_SECONDS s"
port=$(cat "$work/port")
target="http://127.0.0.1:$port"

cat >"$HOME/a.html" <<HTML
<!doctype html><html><body style="margin:0">
<script>fetch('$target/script'); document.body.style.background = 'red';</script>
<img src="$target/remote.png">
<a href="$target/link" style="display:block;position:fixed;inset:0;font-size:60px">the link</a>
</body></html>
HTML
stream='0 0 1 rg 20 20 160 160 re f'
python3 - "$HOME/b.pdf" "$stream" "$target" <<'PY'
import sys
path, stream, target = sys.argv[1:4]
objs = ['<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
        '<< /Length %d >>\nstream\n%s\nendstream' % (len(stream), stream),
        '<< /S /JavaScript /JS (app.launchURL\\("%s/pdf"\\);) >>' % target]
out, offs = '%PDF-1.4\n', []
for i, o in enumerate(objs):
    offs.append(len(out)); out += '%d 0 obj\n%s\nendobj\n' % (i + 1, o)
x = len(out)
out += 'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1) + ''.join('%010d 00000 n \n' % o for o in offs)
out += 'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, x)
open(path, 'w').write(out)
PY

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" "$counter" 2>/dev/null || true; wait "$pid" "$counter" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT
wait_for_window
keys() { xdotool key --delay 120 "$@"; }
pixel() { import -window "$wid" "$work/shot.png" && convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted
xdotool mousemove --window "$wid" 640 790 click 1
keys Down F3                  # the cursor on a.html, into the viewer
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The link's text, top left of the frame, clicked again while the program has not seen
# the click reach it: the viewed page may still be loading when the first one lands.
link_seen() { grep -q "$target/link" "$log"; }
link_by=$((SECONDS + STEP_SECONDS))
until link_seen; do
  [ "$SECONDS" -lt "$link_by" ] || fail "the click did not reach the link in $STEP_SECONDS s"
  xdotool mousemove --window "$wid" 100 115 click 1
  until_within 2 link_seen || true
done
[ "$(windows)" = 1 ] || fail "the viewed page opened a window"
[ ! -s "$hits" ] || fail "the viewed page reached the counter: $(tr '\n' ' ' <"$hits")"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

keys Escape Down F3           # the viewer still has the keys: b.pdf
# The pixel read by the last try is both what is checked and what a failure names.
c=""
blue_centre() {
  c=$(pixel $((WIDTH / 2)) $((HEIGHT / 2 - 40)) || true)
  [[ "$c" =~ ^s?rgba?\(([0-9]+),([0-9]+),([0-9]+) ]] && [ "${BASH_REMATCH[3]}" -gt 200 ] && [ "${BASH_REMATCH[1]}" -lt 60 ]
}
until_within "$START_SECONDS" blue_centre || fail "no blue PDF page at the window's centre in $START_SECONDS s (last pixel: ${c:-none})"
[ ! -s "$hits" ] || fail "the PDF reached the counter: $(tr '\n' ' ' <"$hits")"
echo "window viewer test passed"

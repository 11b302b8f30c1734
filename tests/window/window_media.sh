#!/usr/bin/env bash
# Audio and video in the real program's viewer under Xvfb: a webm video opens, plays and
# seeks, an Ogg Vorbis sound plays and seeks, both read from the shell's loopback media
# server. What the media elements do is read from the page's trace.
#   window_media.sh PROGRAM            (starts Xvfb itself)
set -euo pipefail
app=${1:?usage: window_media.sh PROGRAM}

# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
in_own_xvfb 1600x1000 "$0" "$app"
log="$work/app.log"
trap 'fail "a command failed at line $LINENO"' ERR

# Thirty seconds of video, a key frame every half second: long enough that on a loaded
# machine, where the pause may take several clicks, the video has not ended before it
# pauses; nine and a quarter seconds of sound.
gst-launch-1.0 -q videotestsrc num-buffers=900 ! video/x-raw,width=320,height=240,framerate=30/1 \
  ! vp8enc keyframe-max-dist=15 ! webmmux ! filesink location="$HOME/a.webm"
gst-launch-1.0 -q audiotestsrc num-buffers=400 ! audioconvert ! vorbisenc ! oggmux ! filesink location="$HOME/b.ogg"
# GStreamer builds its plug-in registry in this fresh HOME once; done here, not during the
# first media load.
gst-inspect-1.0 >/dev/null 2>&1

OVK_TRACE_PAGE=1 "$app" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; remove_tree "$work"; }
trap cleanup EXIT
wait_for_window
keys() { xdotool key --delay 120 "$@"; }
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# The playhead of the last "media KIND EVENT" line, in hundredths of a second.
at() { grep "^page: media $1 $2 at " "$log" | tail -1 | sed -E 's/.* at ([0-9]+)\.([0-9]+) of .*/\1\2/' | sed 's/^0*//;s/^$/0/'; }
media_failed() { grep -q '^page: media .* error' "$log" && fail "the media element failed: $(grep '^page: media .* error' "$log" | tail -1)"; return 0; }
played_past() { media_failed; local t; t=$(at "$1" timeupdate); [ -n "$t" ] && [ "$t" -ge "$2" ]; }
# Clicks X,Y until the page traces EVENT once more than it had before the first click,
# within STEP_SECONDS: on a loaded machine a click on the media controls can land while
# they are still laid out or hidden, and then does nothing. Each try gives the page
# CLICK_SECONDS to trace it; then the pointer moves over the video (showing its controls
# again) and clicks once more.
CLICK_SECONDS=4
click_until() {  # X Y EVENT
  local before end tries=0
  before=$(traced_count "$3")
  end=$((SECONDS + STEP_SECONDS))
  while :; do
    click "$1" "$2"
    tries=$((tries + 1))
    until_within "$CLICK_SECONDS" more_traced "$3" "$before" && return 0
    media_failed
    [ "$SECONDS" -lt "$end" ] || \
      fail "$tries clicks at $1,$2 in $STEP_SECONDS s and the page traced no $3; its last media line: $(grep '^page: media' "$log" | tail -1)"
    xdotool mousemove --window "$wid" 640 500
    sleep 0.3   # the hover shows the controls before the next click
  done
}

WAIT_SECONDS=$START_SECONDS wait_for "the page's bridge" traced 'bridge ready'
wait_for "both panels' listings" panels_painted
xdotool mousemove --window "$wid" 640 790 click 1

# The listing is b.ogg, a.webm (by extension). The video, shrunk to a third, lies at the
# viewer's centre with its play button in the middle and its timeline along the bottom.
keys Down Down F3
WAIT_SECONDS=$START_SECONDS wait_for "the video's metadata" traced 'media video loadedmetadata at 0.00 of 30.00'
keys minus minus minus minus minus minus
click_until 640 420 'media video playing'
wait_for "the video to play" played_past video 50
xdotool mousemove --window "$wid" 640 500
sleep 0.3                           # the hover shows the controls
click_until 507 521 'media video pause'
paused=$(at video pause)
xdotool mousemove --window "$wid" 640 500
sleep 0.3
click_until 655 521 'media video seeked'   # three quarters along the timeline: near 22.5 s
landed=$(at video seeked)
[ "$landed" -ge 1920 ] && [ "$landed" -le 2580 ] || fail "the video seeked to ${landed}/100 s, not near 22.5 s"
[ $((landed - paused)) -ge 50 ] || [ $((paused - landed)) -ge 50 ] || \
  fail "the seek did not move the playhead (paused at ${paused}/100 s, seeked to ${landed}/100 s)"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

# The sound: its controls are one row at the centre, play at the left, then the timeline.
click_until 1238 60 'viewer closed'   # the viewer's close button
keys Up F3
WAIT_SECONDS=$START_SECONDS wait_for "the sound's metadata" traced 'media audio loadedmetadata at 0.00 of 9.'
click_until 538 420 'media audio playing'
wait_for "the sound to play" played_past audio 50
from=$(at audio timeupdate)
click_until 650 420 'media audio seeked'   # about three fifths along: near 5.4 s
landed=$(at audio seeked)
[ "$landed" -ge 440 ] && [ "$landed" -le 660 ] || fail "the sound seeked to ${landed}/100 s, not near 5.4 s"
[ $((landed - from)) -ge 150 ] || fail "the seek did not move the playhead (from ${from}/100 s to ${landed}/100 s)"
media_failed
# The page never named the token in what it traced.
token_seen=$(grep -Ec 'http://127\.0\.0\.1:[0-9]+/[0-9a-f]{16}' "$log" || true)
[ "$token_seen" = 0 ] || fail "the media URL reached the program's output"
echo "window media test passed (video paused at ${paused}/100 s, seeked to $(at video seeked)/100 s)"

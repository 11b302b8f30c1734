#!/usr/bin/env bash
# `make run` builds the `app` target alone: everything the window runs with (the
# program, its page, the modules it opens) and nothing of the suites, the benchmarks
# or the developer tools. Read from the build's own list of the commands the target
# needs from nothing, so the answer holds for a fresh clone.
#   app_target.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: app_target.sh BUILD_DIR}
commands=$(ninja -C "$build" -t commands app)
fail() { echo "FAIL: $*" >&2; exit 1; }
outputs=$(grep -o -- ' -o [^ ]*' <<<"$commands" | sed 's/^ -o //')
for needed in src/shell/orvane-kestrune lib/orvane-kestrune/libovk-places.so lib/orvane-kestrune/libovk-keyring.so; do
  grep -qx -- "$needed" <<<"$outputs" || fail "the app target does not build $needed"
done
grep -q 'vite build' <<<"$commands" || fail "the app target does not build the page"
extra=$(grep -E '^(tests|bench|tools)/' <<<"$outputs" || true)
[ -z "$extra" ] || fail "the app target builds more than the window needs: $(head -5 <<<"$extra")"
# The whole build is much more: the app target is not simply all of it.
[ "$(ninja -C "$build" -t commands all | wc -l)" -gt "$(wc -l <<<"$commands")" ] || fail "the app target is the whole build"
echo "app target test passed ($(wc -l <<<"$commands") commands)"

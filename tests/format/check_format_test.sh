#!/usr/bin/env bash
# The layout check itself, on a small tree of its own with the real .clang-format: files
# laid out otherwise under src/, tests/, tools/ and bench/ are named and fail the check,
# which leaves them as they are; a formatter that fails fails the check; C++ files
# elsewhere and under node_modules are not its business; scripts/format lays the tree
# out, after which the check passes.
#   check_format_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: check_format_test.sh SOURCE_DIR}
format=$source_dir/scripts/format
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$root/src/base" "$root/tests/base" "$root/tools" "$root/bench" "$root/ui/src" \
  "$root/tests/e2e/node_modules/dep"
cp "$source_dir/.clang-format" "$root/"
good='#include "base/result.hpp"

namespace ovk::base {
int twice(int x) { return 2 * x; }
}  // namespace ovk::base
'
printf '%s' "$good" > "$root/src/base/good.cpp"
printf 'int  twice(int x){return 2*x;}\n' > "$root/src/base/spaced.hpp"
printf '#include <vector>\n#include <string>\nint main() { return 0; }\n' > "$root/tests/base/includes_test.cpp"
printf 'int main()\n{\n  return 0;\n}\n' > "$root/tools/braces.cc"
printf 'int* p;\nint *q;\n' > "$root/bench/pointer.h"
printf 'int  x;\n' > "$root/ui/src/elsewhere.cpp"
printf 'int  x;\n' > "$root/tests/e2e/node_modules/dep/vendored.h"
before=$(cd "$root" && find . -type f -exec md5sum {} + | sort)

out=$("$format" --check "$root"); rc=$?
[ "$rc" = 1 ] || fail "planted layouts: exit $rc, output: $out"
named=$(grep 'layout differs' <<<"$out")
expected='bench/pointer.h: layout differs from .clang-format
src/base/spaced.hpp: layout differs from .clang-format
tests/base/includes_test.cpp: layout differs from .clang-format
tools/braces.cc: layout differs from .clang-format'
[ "$named" = "$expected" ] || fail "planted layouts: got
$out"
grep -qx -- '-int  twice(int x){return 2\*x;}' <<<"$out" || fail "the difference is not shown: $out"
grep -qx 'format: 4 file(s) differ from .clang-format; scripts/format lays them out' <<<"$out" ||
  fail "no summary: $out"
[ "$(cd "$root" && find . -type f -exec md5sum {} + | sort)" = "$before" ] || fail "the check changed files"

"$format" "$root" >/dev/null || fail "format: exit $?"
[ "$(cat "$root/src/base/spaced.hpp")" = 'int twice(int x) { return 2 * x; }' ] ||
  fail "not laid out: $(cat "$root/src/base/spaced.hpp")"
[ "$(cat "$root/src/base/good.cpp")" = "${good%$'\n'}" ] || fail "a file laid out well was changed"
[ "$(cat "$root/ui/src/elsewhere.cpp")" = 'int  x;' ] || fail "a file outside the C++ tree was changed"
[ "$(cat "$root/tests/e2e/node_modules/dep/vendored.h")" = 'int  x;' ] || fail "a vendored file was changed"
out=$("$format" --check "$root"); rc=$?
[ "$rc" = 0 ] || fail "laid-out tree: exit $rc, output: $out"

# A formatter that fails (here one that cannot start its work) fails the check: it never
# reads as a tree that follows the layout.
mkdir "$root/shim"
printf '#!/bin/sh\necho "clang-format: cannot load its library" >&2\nexit 1\n' > "$root/shim/clang-format-14"
chmod +x "$root/shim/clang-format-14"
out=$(PATH="$root/shim:$PATH" "$format" --check "$root" 2>&1); rc=$?
[ "$rc" = 2 ] || fail "failing formatter: exit $rc, output: $out"
grep -q 'cannot load its library' <<<"$out" || fail "the formatter's words are not shown: $out"
rm -r "$root/shim"

rm "$root/.clang-format"
out=$("$format" --check "$root" 2>&1); rc=$?
[ "$rc" = 2 ] || fail "no .clang-format: exit $rc, output: $out"
echo "format behaves on planted, laid-out and style-less trees"

#!/usr/bin/env bash
# The layer check itself, on a small tree of its own with the real table: an upward and
# a sideways include are named with file and line and fail the check; the same tree
# without them passes; a tree without the table is refused.
#   check_layers_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: check_layers_test.sh SOURCE_DIR}
check=$source_dir/scripts/check-layers
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$root/docs" "$root/src/fs" "$root/src/base" "$root/src/platform/linux" "$root/src/app"
cp "$source_dir/docs/architecture.md" "$root/docs/"
printf '#include "base/result.hpp"\n#include "platform/trash.hpp"\n' > "$root/src/fs/ok.cpp"
printf '#include "platform/linux/facilities.hpp"\n' > "$root/src/app/wires.cpp"
printf '#include "base/result.hpp"\n#include "platform/trash.hpp"\n' > "$root/src/platform/linux/impl.cpp"
printf '// one\n#include <string>\n#include "ipc/app.hpp"\n' > "$root/src/fs/up.cpp"
printf '#include "rescue/store.hpp"\n' > "$root/src/fs/side.hpp"
printf '#include "platform/linux/facilities.hpp"\n' > "$root/src/fs/direct.cpp"

out=$("$check" "$root"); rc=$?
[ "$rc" = 1 ] || fail "planted includes: exit $rc, output: $out"
expected='src/fs/direct.cpp:1: #include "platform/linux/facilities.hpp": fs (services) may not include platform/linux (platform): downward, not listed
src/fs/side.hpp:1: #include "rescue/store.hpp": fs (services) may not include rescue (services): sideways
src/fs/up.cpp:3: #include "ipc/app.hpp": fs (services) may not include ipc (commands): upward
check-layers: 3 include(s) against docs/architecture.md'
[ "$out" = "$expected" ] || fail "planted includes: got
$out"

rm "$root/src/fs/up.cpp" "$root/src/fs/side.hpp" "$root/src/fs/direct.cpp"
out=$("$check" "$root"); rc=$?
[ "$rc" = 0 ] || fail "clean tree: exit $rc, output: $out"

rm "$root/docs/architecture.md"
out=$("$check" "$root" 2>&1); rc=$?
[ "$rc" = 2 ] || fail "no table: exit $rc, output: $out"
echo "check-layers behaves on planted, clean and table-less trees"

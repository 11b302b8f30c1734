#!/usr/bin/env bash
# The layer check itself, on a small tree of its own with the real table: upward and
# sideways includes, in either form and through any path that reaches the other folder,
# and links between libraries against the table, wherever they are written, are named
# with file and line and fail the check; headers of the system and libraries
# outside src/ are not its business; the same tree without the faults passes; a tree
# without the table is refused.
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
printf '#include <vector>\n#include <sys/stat.h>\n#include <gio/gio.h>\n#include <base/result.hpp>\n' > "$root/src/fs/angled_ok.cpp"
printf '#include <string>\n#include <ipc/app.hpp>\n' > "$root/src/fs/angled_up.cpp"
printf '#include<rescue/store.hpp>\n' > "$root/src/fs/angled_side.hpp"
# Paths the compiler takes to another folder: through "..", from ".", beside the file, and
# out of src/ altogether. A header beside the including file is its folder's.
printf '#include "fs/../ipc/app.hpp"\n' > "$root/src/fs/dotted_up.cpp"
printf '#include <./ipc/app.hpp>\n' > "$root/src/fs/dotted_angled_up.cpp"
printf '#include "../rescue/store.hpp"\n' > "$root/src/fs/beside_side.cpp"
printf '#include "../../tests/support/poll.hpp"\n' > "$root/src/fs/outside.cpp"
mkdir -p "$root/src/platform/linux"
printf '#pragma once\n' > "$root/src/platform/linux/facilities.hpp"
printf '#include "linux/facilities.hpp"\n#include "./trash.hpp"\n' > "$root/src/platform/beside_ok.cpp"

# Libraries: one per folder; config's sources are added from shell's CMakeLists.txt, and
# the generated file there counts for no folder.
mkdir -p "$root/src/shell" "$root/src/ipc" "$root/src/config" "$root/src/rescue"
cat > "$root/src/fs/CMakeLists.txt" <<'CMAKE'
add_library(ovk_fs STATIC ok.cpp)  # the folder's library
target_link_libraries(ovk_fs PUBLIC ovk_base Threads::Threads
                      PRIVATE ovk_ipc)
target_link_libraries(ovk_fs PRIVATE ovk_rescue)
CMAKE
printf 'add_library(ovk_base STATIC result.cpp)\n' > "$root/src/base/CMakeLists.txt"
printf 'add_library(ovk_ipc STATIC app.cpp)\ntarget_link_libraries(ovk_ipc PUBLIC ovk_base)\n' > "$root/src/ipc/CMakeLists.txt"
printf 'add_library(ovk_rescue STATIC store.cpp)\ntarget_link_libraries(ovk_rescue PUBLIC ovk_base)\n' \
  > "$root/src/rescue/CMakeLists.txt"
cat > "$root/src/shell/CMakeLists.txt" <<'CMAKE'
add_library(ovk_shell STATIC shell_app.cpp)
target_link_libraries(ovk_shell PUBLIC ovk_ipc ovk_config PkgConfig::SHELL_UI)
add_library(ovk_config STATIC ${CMAKE_SOURCE_DIR}/src/config/app_config.cpp
                              ${CMAKE_CURRENT_BINARY_DIR}/window_icon_data.cpp)
target_link_libraries(ovk_config PUBLIC ovk_base ovk_shell)
add_library(ovk_mixed STATIC shell_app.cpp ${CMAKE_SOURCE_DIR}/src/ipc/app.cpp)
add_executable(ovk_fs_tool $<TARGET_OBJECTS:ovk_fs>)
target_link_libraries(ovk_fs_tool PRIVATE ovk_shell)
CMAKE
# Links through a generator expression and a variable, and from the top CMakeLists.txt
# (a library it adds from sources of src/ belongs to their folder); the suites' own
# targets belong to no folder.
cat >> "$root/src/fs/CMakeLists.txt" <<'CMAKE'
target_link_libraries(ovk_fs PRIVATE $<$<BOOL:ON>:ovk_shell> $<BUILD_INTERFACE:ovk_base>)
CMAKE
cat > "$root/src/base/CMakeLists.txt" <<'CMAKE'
add_library(ovk_base STATIC result.cpp)
set(BASE_EXTRA Threads::Threads ovk_ipc)
target_link_libraries(ovk_base PRIVATE ${BASE_EXTRA})
CMAKE
cat > "$root/CMakeLists.txt" <<'CMAKE'
add_subdirectory(src)
add_library(ovk_top_extra STATIC src/ipc/extra.cpp)
target_link_libraries(ovk_top_extra PRIVATE ovk_rescue)
target_link_libraries(ovk_rescue PUBLIC ovk_fs)
add_subdirectory(tests)
CMAKE
mkdir -p "$root/tests"
printf 'add_executable(suite ${CMAKE_SOURCE_DIR}/src/fs/ok.cpp suite.cpp)\ntarget_link_libraries(suite PRIVATE ovk_app)\n' \
  > "$root/tests/CMakeLists.txt"

out=$("$check" "$root"); rc=$?
[ "$rc" = 1 ] || fail "planted includes and links: exit $rc, output: $out"
expected='src/fs/angled_side.hpp:1: #include<rescue/store.hpp>: fs (services) may not include rescue (services): sideways
src/fs/angled_up.cpp:2: #include <ipc/app.hpp>: fs (services) may not include ipc (commands): upward
src/fs/beside_side.cpp:1: #include "../rescue/store.hpp": fs (services) may not include rescue (services): sideways
src/fs/direct.cpp:1: #include "platform/linux/facilities.hpp": fs (services) may not include platform/linux (platform): downward, not listed
src/fs/dotted_angled_up.cpp:1: #include <./ipc/app.hpp>: fs (services) may not include ipc (commands): upward
src/fs/dotted_up.cpp:1: #include "fs/../ipc/app.hpp": fs (services) may not include ipc (commands): upward
src/fs/outside.cpp:1: #include "../../tests/support/poll.hpp": names a file outside src/
src/fs/side.hpp:1: #include "rescue/store.hpp": fs (services) may not include rescue (services): sideways
src/fs/up.cpp:3: #include "ipc/app.hpp": fs (services) may not include ipc (commands): upward
src/shell/CMakeLists.txt:6: ovk_mixed names sources of ipc, shell: a library belongs to one folder
CMakeLists.txt:3: ovk_top_extra links ovk_rescue: ipc (commands) may not link rescue (services): downward, not listed
CMakeLists.txt:4: ovk_rescue links ovk_fs: rescue (services) may not link fs (services): sideways
src/base/CMakeLists.txt:3: ovk_base links ovk_ipc: base (base) may not link ipc (commands): upward
src/fs/CMakeLists.txt:2: ovk_fs links ovk_ipc: fs (services) may not link ipc (commands): upward
src/fs/CMakeLists.txt:4: ovk_fs links ovk_rescue: fs (services) may not link rescue (services): sideways
src/fs/CMakeLists.txt:5: ovk_fs links ovk_shell: fs (services) may not link shell (shell): upward
src/shell/CMakeLists.txt:5: ovk_config links ovk_shell: config (services) may not link shell (shell): upward
src/shell/CMakeLists.txt:8: ovk_fs_tool links ovk_shell: fs (services) may not link shell (shell): upward
check-layers: 9 include(s) and 9 link(s) against docs/architecture.md'
[ "$out" = "$expected" ] || fail "planted includes and links: got
$out"

rm "$root/src/fs/up.cpp" "$root/src/fs/side.hpp" "$root/src/fs/direct.cpp" "$root/src/fs/angled_up.cpp" \
  "$root/src/fs/angled_side.hpp" "$root/src/fs/dotted_up.cpp" "$root/src/fs/dotted_angled_up.cpp" \
  "$root/src/fs/beside_side.cpp" "$root/src/fs/outside.cpp"
sed -i -e 's/ ovk_ipc)$/ ovk_base)/' -e '/ovk_rescue/d' -e 's/\$<\$<BOOL:ON>:ovk_shell> //' "$root/src/fs/CMakeLists.txt"
sed -i -e 's/ovk_base ovk_shell)/ovk_base)/' -e '/ovk_mixed/d' -e '/ovk_fs_tool PRIVATE/d' "$root/src/shell/CMakeLists.txt"
sed -i -e 's/ ovk_ipc)$/)/' "$root/src/base/CMakeLists.txt"
sed -i -e '/ovk_rescue/d' "$root/CMakeLists.txt"
out=$("$check" "$root"); rc=$?
[ "$rc" = 0 ] || fail "clean tree: exit $rc, output: $out"

rm "$root/docs/architecture.md"
out=$("$check" "$root" 2>&1); rc=$?
[ "$rc" = 2 ] || fail "no table: exit $rc, output: $out"
echo "check-layers behaves on planted, clean and table-less trees"

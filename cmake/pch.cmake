# Precompiled headers: the heavy headers nearly every translation unit pulls in (the
# standard library's, the JSON library, GoogleTest, GTK/WebKit) are parsed once per build
# instead of once per file. A precompiled header is only reused by targets compiled with
# the same flags, so there is one per family of targets:
#   ovk_shell         the GTK/WebKit window
#   ovk_test_support  the suites and their fixtures (with GoogleTest)
# Boost.Beast/Asio stays out: GCC 12 does not carry the diagnostic pragma that its three
# including files wrap it in through a precompiled header, and its inlined scheduler then
# warns. ccache keeps working on them with sloppiness pch_defines,time_macros.
option(OVK_PCH "Precompile the heavy headers" ON)

set(OVK_PCH_CORE
  <algorithm> <array> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <vector>
  <nlohmann/json.hpp>)
set(OVK_PCH_SHELL <gtk/gtk.h> <webkit2/webkit2.h>)
set(OVK_PCH_TESTS <gtest/gtest.h>)

# TARGET gets its own precompiled header of HEADERS...
function(ovk_pch target)
  if(OVK_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Each of TARGETS... reuses the precompiled header of FROM.
function(ovk_pch_reuse from)
  if(OVK_PCH)
    foreach(target IN LISTS ARGN)
      target_precompile_headers(${target} REUSE_FROM ${from})
    endforeach()
  endif()
endfunction()

# The C++ libraries and executables defined in DIR, less those named in EXCEPT; into OUT.
function(ovk_cxx_targets out dir)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$" AND NOT t IN_LIST A_EXCEPT)
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

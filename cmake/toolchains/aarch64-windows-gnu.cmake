# Cross-compiles for Windows on ARM64 with zig 0.11 (clang 16, libc++, zig's MinGW-w64 runtime),
# against the static libraries scripts/windows-deps builds:
#
#   cmake --toolchain cmake/toolchains/aarch64-windows-gnu.cmake \
#     -DWICKERLOOM_WINDOWS_DEPS="$(scripts/windows-deps aarch64-windows-gnu)" ...
#
# zig is reached through the wrapper scripts in zig/ (scripts/windows-deps fetches zig into the
# cache; WICKERLOOM_ZIG names another). Notes on zig 0.11 as a compiler:
# - it refuses -std=c++23; CMake's CXX_STANDARD 23 passes -std=c++2b, which it takes;
# - it ignores -mwindows: a GUI program needs -Wl,--subsystem,windows on its link line, e.g.
#   target_link_options(app PRIVATE -Wl,--subsystem,windows) (WIN32_EXECUTABLE adds -mwindows);
# - it links its C++ and C runtimes statically by itself, so the exe imports only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-windows-gnu-cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-windows-gnu-c++")
set(CMAKE_RC_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/aarch64-windows-gnu-windres")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/zig/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/zig/zig-ranlib" CACHE FILEPATH "")

include("${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake")

# zig builds its C++ and C runtimes for each optimisation level a program is linked at, minutes
# each time the cache is cold. CMake's own checks (the compiler's identity, try_compile) link with
# these flags alone, which would be an unoptimised link and so a second, debug set of runtimes
# used by nothing shipped; at -O2 they link the optimised set that Release builds link (zig takes
# -O2 and CMake's Release -O3 as one level). Flags given as CMAKE_<LANG>_FLAGS_INIT come first.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  string(APPEND CMAKE_C_FLAGS_INIT " -O2")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -O2")
endif()

# The tests run in ARM64 Wine (scripts/arm64-wine), which the windows-arm64 preset names as the
# emulator: kept out of this file, as scripts/windows-deps keys its library cache on its text.

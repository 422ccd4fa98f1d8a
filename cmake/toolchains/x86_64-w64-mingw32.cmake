# Cross-compiles for 64-bit Windows with MinGW-w64 GCC on Debian, against the static libraries
# scripts/windows-deps builds:
#
#   cmake --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake \
#     -DWICKERLOOM_WINDOWS_DEPS="$(scripts/windows-deps x86_64-w64-mingw32)" ...
#
# The posix thread model is the one whose libstdc++ has std::thread, std::mutex and friends.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

include("${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake")

# Everything, the C and C++ runtimes included, is linked in: the exe imports only system DLLs.
# GCC 12's static libstdc++ defines std::type_info::operator== twice in C++23 mode; both
# definitions are the same code, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Tests (and gtest_discover_tests) run the exes under Wine when it is installed.
find_program(WICKERLOOM_WINE wine)
if(WICKERLOOM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${WICKERLOOM_WINE}")
endif()

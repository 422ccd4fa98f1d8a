# The part of the Windows toolchain files that points CMake and pkg-config at the prefix
# scripts/windows-deps built, and at nothing else: a header or library of the build machine
# (/usr/include, /usr/lib) in a Windows build is always a mistake, so none can be found.
if(NOT WICKERLOOM_WINDOWS_DEPS AND DEFINED ENV{WICKERLOOM_WINDOWS_DEPS})
  set(WICKERLOOM_WINDOWS_DEPS "$ENV{WICKERLOOM_WINDOWS_DEPS}")
endif()
if(NOT WICKERLOOM_WINDOWS_DEPS)
  message(FATAL_ERROR "Set WICKERLOOM_WINDOWS_DEPS to the prefix scripts/windows-deps prints")
endif()
set(WICKERLOOM_WINDOWS_DEPS "${WICKERLOOM_WINDOWS_DEPS}" CACHE PATH
    "Libraries built for Windows by scripts/windows-deps")
# try_compile projects read this file again without the cache; the environment reaches them.
set(ENV{WICKERLOOM_WINDOWS_DEPS} "${WICKERLOOM_WINDOWS_DEPS}")

set(CMAKE_FIND_ROOT_PATH "${WICKERLOOM_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${WICKERLOOM_WINDOWS_DEPS}")
# Programs (wine, pkg-config, python) are the build machine's; libraries, headers and packages
# come only from the prefix.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The prefix holds static libraries only. FindOpenSSL adds the system libraries a static OpenSSL
# needs only when told.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config reads the prefix's .pc files and no others. Their paths are already absolute (they
# are found relative to each .pc file), so no sysroot is prepended.
set(ENV{PKG_CONFIG_LIBDIR}
    "${WICKERLOOM_WINDOWS_DEPS}/lib/pkgconfig:${WICKERLOOM_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

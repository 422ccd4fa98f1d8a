# wickerloom_add_build_settings(<target> CDN_URL <url> EULA_URL <url> PLATFORM_KEY <key>
#                               FFMPEG_KEY <key> CA_BUNDLE <pem file>
#                               [RELEASE_PUBLIC_KEY <base64 Ed25519 public key>]
#                               [PUBLISHER <name>] [LAUNCHER_VERSION <version>])
#
# An object library holding one set of build settings. An executable links exactly one such set
# directly (object files are not passed on to dependents). The PEM bundle becomes bytes in the
# binary, so no file or variable at run time can change what the launcher trusts. With a release
# public key (or up to three, separated by commas) the launcher installs only releases whose
# records one of those keys has signed. The publisher
# defaults to WICKERLOOM_PUBLISHER, the launcher's version (which it compares with the launcher
# builds that releases carry) to WICKERLOOM_LAUNCHER_VERSION.
function(wickerloom_add_build_settings target)
  cmake_parse_arguments(SETTINGS "" "CDN_URL;EULA_URL;PLATFORM_KEY;FFMPEG_KEY;CA_BUNDLE;RELEASE_PUBLIC_KEY;PUBLISHER;LAUNCHER_VERSION"
                        "" ${ARGN})
  if(NOT DEFINED SETTINGS_PUBLISHER)
    set(SETTINGS_PUBLISHER "${WICKERLOOM_PUBLISHER}")
  endif()
  if(NOT DEFINED SETTINGS_LAUNCHER_VERSION)
    set(SETTINGS_LAUNCHER_VERSION "${WICKERLOOM_LAUNCHER_VERSION}")
  endif()
  if(NOT SETTINGS_LAUNCHER_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "The launcher's version must be one to three numbers joined by dots: "
                        "${SETTINGS_LAUNCHER_VERSION}")
  endif()
  foreach(name CDN_URL EULA_URL PLATFORM_KEY FFMPEG_KEY CA_BUNDLE PUBLISHER)
    if(NOT DEFINED SETTINGS_${name} OR SETTINGS_${name} STREQUAL "")
      message(FATAL_ERROR "wickerloom_add_build_settings(${target}): ${name} is missing")
    endif()
    if(SETTINGS_${name} MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "wickerloom_add_build_settings(${target}): ${name} holds a quote, "
                          "backslash or line break")
    endif()
  endforeach()
  if(NOT SETTINGS_CDN_URL MATCHES "^https://[^/?#]+$")
    message(FATAL_ERROR "The distribution server's base URL must be https://host[:port] without "
                        "a path or a trailing slash: ${SETTINGS_CDN_URL}")
  endif()
  # Up to three keys separated by commas: the launcher trusts a release signed by any of them.
  string(REPLACE "," ";" release_keys "${SETTINGS_RELEASE_PUBLIC_KEY}")
  list(LENGTH release_keys key_count)
  if(key_count GREATER 3)
    message(FATAL_ERROR "At most three release public keys may be trusted: "
                        "${SETTINGS_RELEASE_PUBLIC_KEY}")
  endif()
  foreach(release_key IN LISTS release_keys)
    string(STRIP "${release_key}" release_key)
    string(LENGTH "${release_key}" key_length)
    if(NOT release_key MATCHES "^[A-Za-z0-9+/]+=$" OR NOT key_length EQUAL 44)
      message(FATAL_ERROR "A release public key must be a base64 Ed25519 public key (44 "
                          "characters, as wickerloom-publish keygen writes it): ${release_key}")
    endif()
  endforeach()
  if(NOT EXISTS "${SETTINGS_CA_BUNDLE}")
    message(FATAL_ERROR "The CA bundle names no file: ${SETTINGS_CA_BUNDLE}")
  endif()
  file(READ "${SETTINGS_CA_BUNDLE}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," SETTINGS_CA_BUNDLE_BYTES "${hex}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/build_settings.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/main/build_settings.cpp.in ${source} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SETTINGS_CA_BUNDLE}")
  add_library(${target} OBJECT ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_compile_options(${target} PRIVATE ${WICKERLOOM_WARNINGS})
endfunction()

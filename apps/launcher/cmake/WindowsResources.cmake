# The Windows launcher's resources: the icon drawn by the launcher's own code, written as an .ico
# at build time, the manifest and the version information (resources/).
#
# The .ico is made by a small program run on the build machine. In a cross build the target's
# programs cannot run here (or only under an emulator, and never for ARM64), so that program is
# compiled by the build machine's own C++ compiler; a native build makes it as a normal target.

enable_language(RC)

set(_resources_dir ${CMAKE_CURRENT_LIST_DIR}/../resources)
set(_icon_sources ${CMAKE_CURRENT_LIST_DIR}/../tools/write_icon.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/../src/icon/ico_file.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/../src/icon/launcher_icon.cpp)
set(_icon_file ${CMAKE_CURRENT_BINARY_DIR}/generated/launcher.ico)

if(CMAKE_CROSSCOMPILING)
  find_program(WICKERLOOM_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(_write_icon ${CMAKE_CURRENT_BINARY_DIR}/generated/write_icon-host)
  add_custom_command(
    OUTPUT ${_icon_file}
    COMMAND ${WICKERLOOM_HOST_CXX} -std=c++2b -O2 -I${CMAKE_CURRENT_LIST_DIR}/../src
            ${_icon_sources} -o ${_write_icon}
    COMMAND ${_write_icon} ${_icon_file}
    DEPENDS ${_icon_sources}
    COMMENT "Drawing the launcher's icon on the build machine"
    VERBATIM)
else()
  add_executable(write_icon ${_icon_sources})
  target_include_directories(write_icon PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
  add_custom_command(OUTPUT ${_icon_file} COMMAND write_icon ${_icon_file} DEPENDS write_icon
                     COMMENT "Drawing the launcher's icon" VERBATIM)
endif()
add_custom_target(launcher_icon_file DEPENDS ${_icon_file})

set(WICKERLOOM_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(WICKERLOOM_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
# The publisher's name as a string of the resource script: a quote is written twice and a
# backslash escaped; a line break or a tab, which would end the string or be read differently by
# each resource compiler, is refused.
if(WICKERLOOM_PUBLISHER STREQUAL "" OR WICKERLOOM_PUBLISHER MATCHES "[\r\n\t]")
  message(FATAL_ERROR "WICKERLOOM_PUBLISHER must be a name on one line, without tabs: "
                      "'${WICKERLOOM_PUBLISHER}'")
endif()
string(REPLACE "\\" "\\\\" WICKERLOOM_PUBLISHER_RC "${WICKERLOOM_PUBLISHER}")
string(REPLACE "\"" "\"\"" WICKERLOOM_PUBLISHER_RC "${WICKERLOOM_PUBLISHER_RC}")
set(WICKERLOOM_ICON_FILE ${_icon_file})
set(WICKERLOOM_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/generated/launcher.manifest)
configure_file(${_resources_dir}/launcher.manifest ${WICKERLOOM_MANIFEST_FILE} @ONLY)
set(WICKERLOOM_LAUNCHER_RC ${CMAKE_CURRENT_BINARY_DIR}/generated/launcher.rc)
configure_file(${_resources_dir}/launcher.rc.in ${WICKERLOOM_LAUNCHER_RC} @ONLY)
set_source_files_properties(${WICKERLOOM_LAUNCHER_RC} PROPERTIES
                            OBJECT_DEPENDS "${_icon_file};${WICKERLOOM_MANIFEST_FILE}")
# llvm-windres (the ARM64 build) reads the script in the code page it is given, whatever its
# pragma says; windres-style compilers take it as -c.
if(NOT MSVC)
  set_property(SOURCE ${WICKERLOOM_LAUNCHER_RC} APPEND PROPERTY COMPILE_OPTIONS -c 65001)
endif()

# wickerloom_add_launcher_resources(<target>)
function(wickerloom_add_launcher_resources target)
  target_sources(${target} PRIVATE ${WICKERLOOM_LAUNCHER_RC})
  add_dependencies(${target} launcher_icon_file)
endfunction()

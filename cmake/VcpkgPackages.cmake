# A build on Windows with vcpkg finds its libraries through vcpkg's CMake packages; vcpkg has no
# pkg-config file for some of them (Dear ImGui). The targets the pkg-config lookups make on the
# other builds are made here from those packages, so the rest of the build is the same for all.
# Included only when vcpkg's toolchain file is in use.
find_package(zstd CONFIG REQUIRED)
find_package(libzip CONFIG REQUIRED)
find_package(imgui CONFIG REQUIRED)
find_package(glfw3 CONFIG REQUIRED)
find_package(Freetype REQUIRED)
find_package(httplib CONFIG REQUIRED)

function(wickerloom_package_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

if(TARGET zstd::libzstd_static)
  wickerloom_package_target(PkgConfig::ZSTD zstd::libzstd_static)
else()
  wickerloom_package_target(PkgConfig::ZSTD zstd::libzstd_shared)
endif()
wickerloom_package_target(PkgConfig::LIBZIP libzip::zip)
wickerloom_package_target(PkgConfig::GUI imgui::imgui glfw Freetype::Freetype)
wickerloom_package_target(PkgConfig::HTTPLIB httplib::httplib)

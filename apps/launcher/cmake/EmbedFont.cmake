# Fonts go into the binary as byte arrays. When fontTools is at hand each font is first cut down to
# the characters the screens draw, which turns megabytes into kilobytes; without it the whole file
# is embedded and the program still draws the same.

set(WICKERLOOM_FONTS_DIR "/usr/share/fonts/truetype" CACHE PATH
    "Folder holding Debian's dejavu/ and ancient-scripts/ font folders")

# A python with fontTools: the distribution's, since a python earlier on PATH may lack it.
set(_wickerloom_subset_python "")
find_program(_wickerloom_path_python NAMES python3 NO_CACHE)
foreach(python /usr/bin/python3 ${_wickerloom_path_python})
  if(EXISTS "${python}")
    execute_process(COMMAND "${python}" -c "import fontTools.subset"
                    RESULT_VARIABLE no_fonttools OUTPUT_QUIET ERROR_QUIET)
    if(no_fonttools EQUAL 0)
      set(_wickerloom_subset_python "${python}")
      break()
    endif()
  endif()
endforeach()
if(NOT _wickerloom_subset_python)
  message(STATUS "fontTools not found: embedding whole font files (install python3-fonttools)")
endif()

# wickerloom_embed_font(<function> <font file> <unicodes> <list variable of generated sources>)
function(wickerloom_embed_font function_name font_file unicodes sources_var)
  if(NOT EXISTS "${font_file}")
    message(FATAL_ERROR "Font file not found: ${font_file}")
  endif()
  set(embedded "${font_file}")
  if(_wickerloom_subset_python)
    set(embedded "${CMAKE_CURRENT_BINARY_DIR}/generated/fonts/${function_name}.ttf")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/generated/fonts")
    # Hinting stays: FreeType's hinter keeps the small sizes crisp.
    execute_process(COMMAND "${_wickerloom_subset_python}" -m fontTools.subset "${font_file}"
                            "--unicodes=${unicodes}" "--output-file=${embedded}"
                    RESULT_VARIABLE failed ERROR_VARIABLE subset_errors)
    if(failed)
      message(FATAL_ERROR "Cutting down ${font_file} failed: ${subset_errors}")
    endif()
  endif()
  file(READ "${embedded}" font_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," EMBED_BYTES "${font_hex}")
  set(EMBED_SOURCE "${font_file}")
  set(EMBED_FUNCTION "${function_name}")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/generated/fonts/${function_name}.cpp")
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/src/gui/embedded_font.cpp.in" "${generated}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${font_file}")
  set(${sources_var} ${${sources_var}} "${generated}" PARENT_SCOPE)
endfunction()

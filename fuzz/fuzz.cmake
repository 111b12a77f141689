# SPDX-License-Identifier: Apache-2.0
# The fuzz preset includes this file at project(); it includes itself again
# once the main build is laid out, then adds one libFuzzer executable per
# fuzz/*_fuzz.cpp, named after its file. The top-level CMakeLists.txt need not
# know of fuzzing; the library gets -fsanitize=fuzzer-no-link from the preset.
if(NOT TARGET korvid_static)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL include [[${CMAKE_CURRENT_LIST_FILE}]])")
  return()
endif()
file(GLOB KORVID_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(src IN LISTS KORVID_FUZZ_SOURCES)
  get_filename_component(_name ${src} NAME_WE)
  add_executable(${_name} ${src})
  target_link_libraries(${_name} PRIVATE korvid_static)
  target_link_options(${_name} PRIVATE -fsanitize=fuzzer)
endforeach()

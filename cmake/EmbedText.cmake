# Writes a header that holds each of the given Python files as a C++ string, so that the Python
# code of a unit stays in .py files that Python's own tools read, and still comes inside the
# library. Run as: cmake -DOUTPUT=<header> -DNAMESPACE=<ns> -DSOURCES=<a.py>,<b.py> -P EmbedText.cmake
# Each file becomes `constexpr const char* <its name without .py>`.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" sources "${SOURCES}")
set(text "// Made by cmake/EmbedText.cmake from the Python files of the same names; edit those.\n#pragma once\n\nnamespace ${NAMESPACE} {\n")
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME_WE)
  get_filename_component(file_name "${source}" NAME)
  file(READ "${source}" code)
  string(FIND "${code}" ")py\"" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${source} holds )py\", which would end its C++ string early")
  endif()
  string(APPEND text "\n// ${file_name}\ninline constexpr const char* ${name} = R\"py(${code})py\";\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
# Rewritten only when changed, so that the library is not rebuilt for nothing.
set(before "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" before)
endif()
if(NOT before STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

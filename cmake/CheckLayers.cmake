# Holds the layer order of ARCHITECTURE.md: a source or header of a module includes only its own
# module's headers and those of the modules below it, never one above, so no include circle can
# form; nor does it name a type of a module above it in a friend or forward declaration. An
# include by a relative path (./, ../) is resolved to the module it reaches; one that reaches none
# is refused. Every folder of src/ and every public header must have its place in the order.
# Run as: cmake -DSOURCE_DIR=<src> -DINCLUDE_DIR=<include> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.20)

# From the bottom; modules on one line, joined by a comma, are one layer and may include each other.
set(layers
  "text,system"
  "values"
  "console"
  "log"
  "config"
  "service"
  "net"
  "pages"
  "cipher"
  "browser"
  "session"
  "classis"
  "api"
  "main,fence"
  "python")
# Arrows that the order alone would allow but that do not exist: the service settings, the
# transport, the pages and the cipher know no console.
set(not_arrows "service>console" "net>console" "pages>console" "cipher>console")
# The public headers, each with the module that implements it. utils.h is net's, though it also
# declares the cipher's encrypt_des, which is why cipher sits above net.
set(public_headers
  "export.h=text" "headers.h=values" "console.h=console" "wholenumber.h=console" "log.h=log"
  "config.h=config" "service.h=service" "utils.h=net" "response.h=net" "html.h=pages"
  "report.h=session" "classis/=classis" "plugin.h=main")

set(rank 0)
foreach(layer IN LISTS layers)
  string(REPLACE "," ";" members "${layer}")
  foreach(module IN LISTS members)
    set(rank_of_${module} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
string(REGEX REPLACE "[;,]" "|" module_names "${layers}")

# The module of a public header (its path under include/coursekit/), or nothing.
function(public_module header out)
  set(found "")
  foreach(entry IN LISTS public_headers)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 module)
    if(header STREQUAL name OR (name MATCHES "/$" AND header MATCHES "^${name}"))
      set(found ${module})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The module that a relative include (with ./ or ../) of `file` names, found as the compiler
# finds it: beside the file, else under src/ or include/; nothing outside them.
function(resolved_module file target out)
  cmake_path(GET file PARENT_PATH beside)
  set(found "")
  foreach(base IN ITEMS "${beside}" "${SOURCE_DIR}" "${INCLUDE_DIR}")
    cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE candidate)
    if(EXISTS "${candidate}")
      set(found "${candidate}")
      break()
    endif()
  endforeach()
  if(found STREQUAL "")  # a file not there yet is taken as the compiler would look first
    cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY "${beside}" NORMALIZE OUTPUT_VARIABLE found)
  endif()
  set(module "")
  cmake_path(ABSOLUTE_PATH SOURCE_DIR NORMALIZE OUTPUT_VARIABLE src)
  cmake_path(ABSOLUTE_PATH INCLUDE_DIR NORMALIZE OUTPUT_VARIABLE inc)
  cmake_path(IS_PREFIX src "${found}" NORMALIZE in_src)
  cmake_path(IS_PREFIX inc "${found}" NORMALIZE in_include)
  if(in_src)
    file(RELATIVE_PATH relative "${src}" "${found}")
    if(relative MATCHES "^(${module_names})/")
      set(module ${CMAKE_MATCH_1})
    endif()
  elseif(in_include)
    file(RELATIVE_PATH relative "${inc}" "${found}")
    if(relative MATCHES "^coursekit/(.+)$")
      public_module("${CMAKE_MATCH_1}" module)
    endif()
  endif()
  set(${out} "${module}" PARENT_SCOPE)
endfunction()

set(offences "")
set(count 0)
# Checks one file of `module`: `shown` names it in the report.
function(check_file file module shown)
  set(include_line [=[^[ 	]*#[ 	]*include[ 	]*["<]([^">]+)[">]]=])
  file(STRINGS "${file}" lines REGEX "${include_line}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${include_line}.*" "\\1" target "${line}")
    set(to "")
    if(target MATCHES "(^|/)[.][.]?/")
      resolved_module("${file}" "${target}" to)
      if(to STREQUAL "")
        string(APPEND offences "\n  ${shown}: ${line} (a relative include that leads to no module)")
        continue()
      endif()
    elseif(target MATCHES "^coursekit/(.+)$")
      public_module("${CMAKE_MATCH_1}" to)
      if(to STREQUAL "")
        string(APPEND offences "\n  ${shown}: ${line} (a public header without a place in the order)")
        continue()
      endif()
    elseif(line MATCHES "include[ \t]*\"" AND target MATCHES "^(${module_names})/")
      # only a quoted include names a module: <net/if.h> is the system's
      set(to ${CMAKE_MATCH_1})
    else()
      continue()  # beside it in its own folder, or another library's
    endif()
    if(${rank_of_${to}} GREATER ${rank_of_${module}} OR "${module}>${to}" IN_LIST not_arrows)
      string(APPEND offences "\n  ${shown}: ${line} (${module} may not include ${to})")
    endif()
  endforeach()
  # A type named without its header, as a friend or declared ahead, is a use of its layer too.
  set(declaration [=[^[ 	]*(friend[ 	]+)?(class|struct)[ 	]+([A-Za-z_][A-Za-z0-9_:]*)[ 	]*;]=])
  file(STRINGS "${file}" lines REGEX "${declaration}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${declaration}.*" "\\3" type "${line}")
    string(REGEX REPLACE ".*::" "" type "${type}")
    set(to "${module_of_type_${type}}")
    if(to STREQUAL "" OR to STREQUAL "?")
      continue()
    endif()
    if(${rank_of_${to}} GREATER ${rank_of_${module}} OR "${module}>${to}" IN_LIST not_arrows)
      string(APPEND offences "\n  ${shown}: ${line} (${type} is a type of ${to}, above ${module})")
    endif()
  endforeach()
  set(offences "${offences}" PARENT_SCOPE)
endfunction()

# Where each type is defined: the module of the one header that defines a type of that name
# ("?" for a name that more than one module defines).
function(note_definitions file module)
  set(definition [=[^[ 	]*(class|struct)[ 	]+(COURSEKIT_API[ 	]+)?([A-Za-z_][A-Za-z0-9_]*)([ 	]+final)?[ 	]*([:{]|$)]=])
  file(STRINGS "${file}" lines REGEX "${definition}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${definition}.*" "\\3" type "${line}")
    if(DEFINED module_of_type_${type} AND NOT module_of_type_${type} STREQUAL module)
      set(module_of_type_${type} "?" PARENT_SCOPE)
    else()
      set(module_of_type_${type} ${module} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Every file with its module, and where each type is defined, before any file is checked.
set(files "")
file(GLOB folders LIST_DIRECTORIES true "${SOURCE_DIR}/*")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${folder}")
    continue()
  endif()
  get_filename_component(module "${folder}" NAME)
  if(NOT DEFINED rank_of_${module})
    string(APPEND offences "\n  src/${module}/: a module without a place in the layer order")
    continue()
  endif()
  file(GLOB_RECURSE sources "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.py")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    list(APPEND files "${source}|${module}|src/${shown}")
  endforeach()
endforeach()
file(GLOB_RECURSE headers RELATIVE "${INCLUDE_DIR}/coursekit" "${INCLUDE_DIR}/coursekit/*.h")
foreach(header IN LISTS headers)
  public_module("${header}" module)
  if(module STREQUAL "")
    string(APPEND offences "\n  include/coursekit/${header}: a public header without a place in the layer order")
    continue()
  endif()
  list(APPEND files "${INCLUDE_DIR}/coursekit/${header}|${module}|include/coursekit/${header}")
endforeach()

foreach(entry IN LISTS files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 module)
  if(file MATCHES "[.]h$")
    note_definitions("${file}" ${module})
  endif()
endforeach()

foreach(entry IN LISTS files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 module)
  list(GET parts 2 shown)
  check_file("${file}" ${module} "${shown}")
  math(EXPR count "${count} + 1")
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR} and ${INCLUDE_DIR}")
endif()
if(offences)
  message(FATAL_ERROR "an include goes against the layer order:${offences}")
endif()
message(STATUS "every include keeps the layer order (${count} files)")

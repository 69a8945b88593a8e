# Shows that the layer check catches an up-include in every module: into a copy of src/ and
# include/, one file of each module at a time gets an include of the module above it (and a
# public header one of a higher layer's header, or a declaration of a higher layer's type; the
# same by a relative path), and
# the check must fail naming that file.
# Run as: cmake -DSOURCE_DIR=<src> -DINCLUDE_DIR=<include> -DWORK_DIR=<scratch> -P CheckLayersPlanted.cmake
cmake_minimum_required(VERSION 3.20)
set(check "${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake")
# Each module with the one above it (the top, python, has none), and the arrows that do not exist.
set(plants
  "text>values" "system>values" "values>console" "console>log" "log>config" "config>service"
  "service>net" "net>pages" "pages>cipher" "cipher>browser" "browser>session" "session>classis"
  "classis>main" "main>python" "fence>python"
  "service>console" "net>console" "pages>console" "cipher>console")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${SOURCE_DIR}" "${INCLUDE_DIR}" DESTINATION "${WORK_DIR}")
set(src "${WORK_DIR}/src")
set(inc "${WORK_DIR}/include")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${src} -DINCLUDE_DIR=${inc} -P "${check}"
                RESULT_VARIABLE clean_result OUTPUT_QUIET ERROR_VARIABLE clean_output)
if(NOT clean_result EQUAL 0)
  message(FATAL_ERROR "the copy fails before anything is planted:\n${clean_output}")
endif()

# Appends `line` to `file` (relative to the copy), runs the check, puts the file back.
function(expect_caught file line)
  set(path "${WORK_DIR}/${file}")
  file(READ "${path}" original)
  file(APPEND "${path}" "\n${line}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${src} -DINCLUDE_DIR=${inc} -P "${check}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
  file(WRITE "${path}" "${original}")
  string(FIND "${output}" "${file}: ${line}" named)
  if(result EQUAL 0 OR named EQUAL -1)
    message(FATAL_ERROR "the layer check let through ${line} in ${file}:\n${output}")
  endif()
  message(STATUS "caught ${line} in ${file}")
endfunction()

foreach(plant IN LISTS plants)
  string(REPLACE ">" ";" pair "${plant}")
  list(GET pair 0 module)
  list(GET pair 1 above)
  file(GLOB files RELATIVE "${WORK_DIR}" "${src}/${module}/*.cpp" "${src}/${module}/*.h")
  list(SORT files)
  list(GET files 0 file)
  expect_caught("${file}" "#include \"${above}/Planted.h\"")
endforeach()
# the same up-include by a relative path, and one that leaves the modules
expect_caught("src/net/Waiting.cpp" "#include \"../session/Session.h\"")
expect_caught("src/net/Waiting.cpp" "#include \"net/../session/Session.h\"")
expect_caught("include/coursekit/log.h" "#include \"../coursekit/config.h\"")
expect_caught("src/values/Host.h" "#include \"../../platform/Planted.h\"")
expect_caught("include/coursekit/headers.h" "#include <coursekit/classis/User.h>")
expect_caught("include/coursekit/log.h" "#include <coursekit/config.h>")
# a type of a higher layer named without its header: befriended, or declared ahead
expect_caught("include/coursekit/console.h" "    friend class Session;")
expect_caught("src/pages/Json.h" "class User;")
file(REMOVE_RECURSE "${WORK_DIR}")

# What an installed coursekit brings beyond the library and its CMake package: the sample
# plug-ins, the example settings, the manual, shell completion and the documents a Debian package
# must carry; `make package` turns it into a .deb with CPack, `make uninstall` takes it away again.

# Native plug-ins are architecture-dependent and so may not live under share/; the Python sample
# goes beside them, so that one folder holds every sample to copy into functions/.
set(COURSEKIT_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/coursekit)
install(TARGETS course_list chapter_tree study_statistics progress_overview
  LIBRARY DESTINATION ${COURSEKIT_INSTALL_PRIVATE_LIBDIR}/plugins)
install(FILES plugins/course_list.py plugins/progress_overview.py DESTINATION ${COURSEKIT_INSTALL_PRIVATE_LIBDIR}/plugins)
install(FILES config.example.yml platform.example.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/coursekit)
install(FILES scripts/completion/coursekit DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES scripts/completion/_coursekit DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES scripts/completion/coursekit.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The manual comes from the program's own help, never written twice (not for the fuzz build,
# which installs nothing). Its footer has the version and the date of SOURCE_DATE_EPOCH (the
# commit's, from make release and make package) or of the configuration; its paths are the
# package's, or the unpacked tarball's for the portable build.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT COURSEKIT_FUZZ)
  set(manual ${PROJECT_BINARY_DIR}/coursekit.1)
  string(TIMESTAMP manual_date "%Y-%m-%d" UTC)
  if(COURSEKIT_PORTABLE)
    set(manual_layout portable)
  else()
    set(manual_layout debian)
  endif()
  add_custom_command(OUTPUT ${manual} ${manual}.gz
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/manpage $<TARGET_FILE:coursekit>
      ${PROJECT_VERSION} ${manual_date} ${manual_layout} ${manual}
    COMMAND gzip -9nkf ${manual}
    DEPENDS coursekit ${PROJECT_SOURCE_DIR}/scripts/manpage
    COMMENT "Writing the manual coursekit(1)" VERBATIM)
  add_custom_target(manual ALL DEPENDS ${manual}.gz)
  install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT COURSEKIT_FUZZ)
  message(WARNING "python3 not found: no manual page coursekit(1) (scripts/bootstrap installs it)")
endif()

# A native Debian package's documents: its machine-readable copyright, with the notices and
# versions of the libraries the binaries were built with, and a changelog, compressed as policy
# says. The date is SOURCE_DATE_EPOCH's when it is set (make release sets the commit's).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
# pybind11's licence is Debian's BSD-3-Clause+CLA (BSD-3-clause with a clause on enhancements):
# its text as its own copyright file gives it.
set(pybind11_paragraph "")
set(pybind11_license "")
if(COURSEKIT_PYTHON)
  file(READ /usr/share/doc/pybind11-dev/copyright pybind11_copyright)
  string(REGEX MATCH "\nLicense: BSD-3-Clause\\+CLA\n( [^\n]*\n)+" pybind11_license "${pybind11_copyright}")
  if(NOT pybind11_license)
    message(FATAL_ERROR "/usr/share/doc/pybind11-dev/copyright has no paragraph 'License: BSD-3-Clause+CLA'")
  endif()
  set(pybind11_paragraph "
Files: usr/include/pybind11/*
Copyright: 2016-2019 Wenzel Jakob <wenzel.jakob@epfl.ch>
License: BSD-3-Clause+CLA
Comment: pybind11 ${pybind11_VERSION}, from Debian's pybind11-dev; compiled into
 /usr/lib/coursekit/libcoursekit-python.so only.
")
endif()
configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
# Each Debian package carries the copyright and the changelog in a folder of its own name.
set(COURSEKIT_LIBRARY_PACKAGE libcoursekit${COURSEKIT_PLUGIN_ABI})
foreach(component_package IN ITEMS program:coursekit library:${COURSEKIT_LIBRARY_PACKAGE} dev:coursekit-dev)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
# The plug-in that docs/plugins-cpp.md builds, with coursekit-dev installed.
install(DIRECTORY examples/hello-plugin DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Every file the last `cmake --install` wrote, and the folders of coursekit's own it leaves empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)

# Three packages, as Debian splits a library: libcoursekitN holds libcoursekit.so.N alone (N is the
# plug-in ABI, so that programs and plug-ins built for two ABIs can be installed side by side),
# coursekit the program and all it runs with, coursekit-dev what a plug-in author builds against.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library dev)
set(CPACK_PACKAGE_NAME coursekit)
set(CPACK_PACKAGE_VENDOR coursekit)
set(CPACK_PACKAGE_CONTACT "coursekit <dev@coursekit.invalid>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME coursekit)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
# Each description's first line is its summary: no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack
# would set before every one.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "console program for a student account on an online course platform
coursekit signs a student in on an online course platform (phone number
and password, or a browser's session cookie), reads the course list and runs
task plug-ins from a numbered menu or unattended (coursekit run). It ships the
Python module for plug-ins written in Python, sample plug-ins and an example
plug-in to build with coursekit-dev.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${COURSEKIT_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "toolkit library of coursekit and its plug-ins
libcoursekit is the library that the coursekit program and its native
plug-ins link: the session with the course platform, its pages and the
plug-in interface. This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME coursekit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for coursekit plug-ins
The headers of libcoursekit, its CMake package (find_package(coursekit) and
coursekit_add_plugin) and the development link, to build native plug-ins for
the coursekit program. A compiler and CMake are suggested.")

# Depends from what the binaries link, libcurl, which the library opens on its first request, and
# the toolkit library at the very version built with it: its SONAME follows the plug-in ABI alone.
# nlohmann-json3-dev is the one thing find_package(coursekit) needs besides coursekit-dev (the
# toolkit's headers use it). The program's and plug-ins' link to libcoursekit.so.N is found in the
# build folder, where dpkg-shlibdeps knows no package of it: that Depends is written here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(library_depends "${COURSEKIT_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${library_depends}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "")
if(COURSEKIT_LIBCURL_ON_DEMAND)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libcurl4 (>= ${CURL_VERSION})")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${library_depends}, nlohmann-json3-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, g++")
# The shlibs file for libcoursekit.so.N, and ldconfig by trigger, as policy asks. CPack's own shlibs
# would come with a postinst and a postrm that call ldconfig, and a postrm alone keeps a removed
# package in state rc until it is purged: no package here has a maintainer script.
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
  "libcoursekit ${COURSEKIT_PLUGIN_ABI} ${library_depends}\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebRepack.cmake)
include(CPack)

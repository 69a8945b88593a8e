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

# The manual comes from the program's own --help and the sections of docs/usage.md, never written twice
# (not for the fuzz build, which installs nothing).
find_program(HELP2MAN help2man)
find_package(Python3 COMPONENTS Interpreter)
if(HELP2MAN AND Python3_Interpreter_FOUND AND NOT COURSEKIT_FUZZ)
  set(manual ${PROJECT_BINARY_DIR}/coursekit.1)
  add_custom_command(OUTPUT ${manual}.gz
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/manpage ${HELP2MAN} $<TARGET_FILE:coursekit>
      ${PROJECT_SOURCE_DIR}/docs/usage.md ${PROJECT_VERSION} ${manual}
    COMMAND gzip -9nf ${manual}
    DEPENDS coursekit ${PROJECT_SOURCE_DIR}/scripts/manpage ${PROJECT_SOURCE_DIR}/docs/usage.md
    COMMENT "Writing the manual coursekit(1)" VERBATIM)
  add_custom_target(manual ALL DEPENDS ${manual}.gz)
  install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT COURSEKIT_FUZZ)
  message(WARNING "help2man or python3 not found: no manual page coursekit(1) (scripts/bootstrap installs them)")
endif()

# A native Debian package's documents: its machine-readable copyright, with the notices and
# versions of the libraries the binaries were built with, and a changelog, compressed as policy
# says. The date is SOURCE_DATE_EPOCH's when it is set (make release sets the commit's).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
# The plug-in that docs/plugins-cpp.md builds.
install(DIRECTORY examples/hello-plugin DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The toolkit library is the program's own, with its SONAME following the plug-in ABI, and its
# headers and CMake package are for plug-in authors: one package for both (see the overrides).
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME coursekit)

# Every file the last `cmake --install` wrote, and the folders of coursekit's own it leaves empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coursekit)
set(CPACK_PACKAGE_VENDOR coursekit)
set(CPACK_PACKAGE_CONTACT "coursekit <dev@coursekit.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console program for a student account on an online course platform")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "coursekit signs a student in on an online course platform (phone number
and password, or a browser's session cookie), reads the course list and runs
task plug-ins from a numbered menu or unattended (coursekit run). It ships the
toolkit library that plug-ins link, its headers and CMake package, the Python
module for plug-ins written in Python, and sample plug-ins.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends from what the binaries link, and libcurl, which the library opens on its first request.
# nlohmann-json3-dev is the one thing find_package(coursekit) needs besides this package (the
# toolkit's headers use it): a Depends rather than a coursekit-dev package, as it is a few headers,
# architecture-independent, and the headers and CMake package are small enough to ship with the
# program. A compiler and CMake stay suggestions: only plug-in authors need them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nlohmann-json3-dev")
if(COURSEKIT_LIBCURL_ON_DEMAND)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libcurl4 (>= ${CURL_VERSION})")
endif()
# The shlibs file for libcoursekit.so.N, and ldconfig by trigger, as policy asks. CPack's own shlibs
# would come with a postinst and a postrm that call ldconfig, and a postrm alone keeps a removed
# package in state rc until it is purged: this package has no maintainer script.
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
  "libcoursekit ${COURSEKIT_PLUGIN_ABI} coursekit (= ${PROJECT_VERSION})\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, g++")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebRepack.cmake)
include(CPack)

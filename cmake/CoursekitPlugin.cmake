# coursekit_add_plugin(NAME SOURCES...): builds a function plug-in, a shared library that the
# program loads from functions/ and that links the toolkit library.
function(coursekit_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  if(TARGET coursekit::coursekit)
    target_link_libraries(${name} PRIVATE coursekit::coursekit)
  else()
    target_link_libraries(${name} PRIVATE coursekit_lib)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  target_compile_features(${name} PRIVATE cxx_std_20)
endfunction()

# The SONAME of a shared library CMake found (its .so, often a link to the
# versioned file), which the code opens with dlopen when a file first needs
# it: the name the dynamic loader would have looked for at start-up.
function(archives_shared_library_name variable library)
  if(NOT CMAKE_READELF)
    find_program(CMAKE_READELF readelf REQUIRED)
  endif()
  list(GET library 0 first)
  execute_process(COMMAND ${CMAKE_READELF} -d ${first} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed ERROR_QUIET)
  string(REGEX MATCH "Library soname: \\[([^]]+)\\]" found "${dynamic}")
  if(failed OR NOT found)
    message(FATAL_ERROR "No SONAME in ${first}: a shared library is needed (it is opened when first used)")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

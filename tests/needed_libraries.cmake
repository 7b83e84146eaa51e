# Fails when PROGRAM names any of SONAMES (comma-separated) among the
# libraries it needs at start-up (readelf -d): those libraries are opened
# when a file first needs them.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "readelf -d ${PROGRAM} lists no needed library")
endif()
string(REPLACE "," ";" sonames "${SONAMES}")
foreach(soname IN LISTS sonames)
  string(FIND "${dynamic}" "[${soname}]" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} needs ${soname} at start-up")
  endif()
endforeach()

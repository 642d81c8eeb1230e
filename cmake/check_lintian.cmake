# Runs lintian on the .deb that package_contents made and fails on any error
# it reports; warnings and the rest are shown in the test's output.
#   cmake -DLINTIAN=<lintian or empty> -DFOLDER=<folder holding the .deb> -P check_lintian.cmake
if(NOT LINTIAN)
  message(STATUS "SKIPPED: lintian is not installed")
  return()
endif()
file(GLOB deb ${FOLDER}/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${FOLDER}, found: ${deb}")
endif()
# --pedantic and -I show every tag; only the errors fail the test.
execute_process(COMMAND ${LINTIAN} --pedantic -I --fail-on error ${deb}
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
message(STATUS "lintian ${deb}:\n${report}")
if(NOT result EQUAL 0 OR report MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors (status ${result})")
endif()

# Installs the build into a scratch prefix and checks that every file landed.
#   cmake -DBUILD_DIR=<build> -DTOOLS=<a,b> -DPREFIX=<dir> [-DSUFFIX=.exe] -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
string(REPLACE "," ";" TOOLS "${TOOLS}")
foreach(tool ${TOOLS})
  foreach(file bin/${tool}${SUFFIX} share/man/man1/${tool}.1)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endforeach()

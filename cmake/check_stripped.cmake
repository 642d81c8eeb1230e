# Checks that no program carries debug sections.
#   cmake -DOBJDUMP=<objdump> -DPROGRAMS=<a|b> -P check_stripped.cmake
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${OBJDUMP} -h ${program} RESULT_VARIABLE result OUTPUT_VARIABLE sections
                  ERROR_VARIABLE sections)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${program} failed (${result}):\n${sections}")
  endif()
  string(REGEX MATCHALL "[ \t]\\.z?debug[_A-Za-z.]*" debug "${sections}")
  if(debug)
    message(FATAL_ERROR "${program} carries debug sections:${debug}")
  endif()
endforeach()

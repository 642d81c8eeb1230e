# Runs a Windows program under Wine on a pseudo-terminal, where Wine gives it a
# console, and checks that the terminal shows each of the TEXTS: non-ASCII
# names reach a console as the characters they are.
#   cmake -DSCRIPT=<script> -DWINE=<wine> -DPROGRAM=<exe> -DARGS=<a|b> -DTEXTS=<x|y>
#         -DFOLDER=<dir> -P check_console.cmake
# `script` (util-linux; Debian: bsdutils) makes the terminal; without it the
# check is skipped.
if(NOT SCRIPT)
  message("SKIPPED: script (util-linux) is not installed, so there is no terminal to give Wine")
  return()
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" TEXTS "${TEXTS}")
# One shell command line for script, every word in single quotes.
set(command "'${WINE}' '${PROGRAM}'")
foreach(arg ${ARGS})
  string(APPEND command " '${arg}'")
endforeach()
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${SCRIPT} -qec "${command}" /dev/null
                WORKING_DIRECTORY ${FOLDER} OUTPUT_VARIABLE shown ERROR_VARIABLE shown
                TIMEOUT 50)
# The console draws on the terminal with escape sequences; the text is between
# them, and a move of the cursor to the right may stand for a space.
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9]*C" " " shown "${shown}")
string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" shown "${shown}")
foreach(text ${TEXTS})
  string(FIND "${shown}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the console does not show \"${text}\"; it shows:\n${shown}")
  endif()
endforeach()

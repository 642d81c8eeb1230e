# Runs a Windows program under Wine on a pseudo-terminal, where Wine gives it a
# console, and presses Ctrl+C while it copies into its temporary file: the run
# ends, and no .diskstamp-* file is left.
#   cmake -DSCRIPT=<script> -DWINE=<wine> -DPROGRAM=<exe> -DFOLDER=<dir>
#         -P check_console_interrupt.cmake
# `script` (util-linux; Debian: bsdutils) makes the terminal; without it the
# check is skipped.
if(NOT SCRIPT)
  message("SKIPPED: script (util-linux) is not installed, so there is no terminal to give Wine")
  return()
endif()
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
# Long enough to copy that the key comes in the middle.
execute_process(COMMAND truncate -s 256M ${FOLDER}/in.bin RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "truncate failed: ${result}")
endif()
# Ctrl+C as soon as the temporary file is there; the terminal turns it into
# the console's Ctrl+C event.
set(press [=[
( i=0
  while [ $i -lt 10000 ] && ! ls -A | grep -q '^\.diskstamp-'; do i=$((i+1)); sleep 0.001; done
  printf '\003'; sleep 1 ) | "$1" -qec "'$2' '$3' in.bin out.bin" /dev/null
]=])
foreach(attempt 1 2 3)
  file(REMOVE ${FOLDER}/out.bin)
  execute_process(COMMAND sh -c "${press}" sh ${SCRIPT} ${WINE} ${PROGRAM}
                  WORKING_DIRECTORY ${FOLDER} OUTPUT_VARIABLE shown ERROR_VARIABLE shown
                  TIMEOUT 50)
  file(GLOB left RELATIVE ${FOLDER} ${FOLDER}/.diskstamp-*)
  if(left)
    message(FATAL_ERROR "Ctrl+C left ${left}; the console showed:\n${shown}")
  endif()
  if(NOT EXISTS ${FOLDER}/out.bin)
    file(REMOVE_RECURSE ${FOLDER})
    return()
  endif()
endforeach()
message("SKIPPED: each copy ended before Ctrl+C reached it")

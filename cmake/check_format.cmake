# Fails when a tracked C++ file is not as clang-format 14 (Debian 12's) lays it
# out. Other major versions lay out some code differently, so they, a missing
# clang-format and a tree outside a git checkout are skipped with a message.
#   cmake -DSOURCE_DIR=<tree> -P check_format.cmake
cmake_policy(SET CMP0007 NEW)
find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
if(NOT CLANG_FORMAT)
  message("SKIPPED: clang-format is not installed")
  return()
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "version 14\\.")
  message("SKIPPED: clang-format 14 wanted, found: ${version}")
  return()
endif()
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} ls-files -- "*.cc" "*.h" WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE listed OUTPUT_VARIABLE files ERROR_QUIET)
endif()
if(NOT GIT OR NOT listed EQUAL 0)
  message("SKIPPED: not a git checkout")
  return()
endif()
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^$")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "not formatted: run clang-format -i on the files named above")
endif()

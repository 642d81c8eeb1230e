# z80tools_add_tool(<name> SOURCES <file>...)
#
# Declares one tool from the folder it is called in: the library <name>_core
# (the listed sources plus platform-posix.cc or platform-win32.cc, chosen by
# system), the program <name> built from main.cc, its link options, the
# install rules for the program and its manual page <name>.1, and the tool's
# tests/ and fuzz/ folders when those are switched on.
include(CheckLinkerFlag)

# Starting the dynamic loader and the shared C++ runtime costs more than a small
# run of either tool. On Linux the programs are linked fully static (not the
# sanitizer and fuzz builds: their runtimes need the loader); elsewhere, where
# the toolchain can, the C++ runtime is linked in.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  option(Z80TOOLS_STATIC "Link the programs fully static" ON)
else()
  set(Z80TOOLS_STATIC OFF)
endif()
check_linker_flag(CXX -static-libstdc++ Z80TOOLS_LINKS_STATIC_LIBSTDCXX)
check_linker_flag(CXX -static-libgcc Z80TOOLS_LINKS_STATIC_LIBGCC)

# The link options of a tool's program, for the program and for test builds of it.
function(z80tools_link_program target)
  if(Z80TOOLS_STATIC)
    target_link_options(${target} PRIVATE -static)
  else()
    if(Z80TOOLS_LINKS_STATIC_LIBSTDCXX AND NOT APPLE)
      target_link_options(${target} PRIVATE -static-libstdc++)
    endif()
    if(Z80TOOLS_LINKS_STATIC_LIBGCC AND NOT APPLE)
      target_link_options(${target} PRIVATE -static-libgcc)
    endif()
  endif()
endfunction()

function(z80tools_add_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 TOOL "" "" "SOURCES")
  if(WIN32)
    set(platform platform-win32.cc)
  else()
    set(platform platform-posix.cc)
  endif()

  add_library(${name}_core STATIC ${TOOL_SOURCES} ${platform})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

  add_executable(${name} main.cc)
  target_link_libraries(${name} PRIVATE ${name}_core)
  z80tools_link_program(${name})

  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # For the manual-page lint and the install check at the top level.
  set_property(GLOBAL APPEND PROPERTY Z80TOOLS_TOOLS ${name})
  set_property(GLOBAL APPEND PROPERTY Z80TOOLS_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.1)

  if(Z80TOOLS_TESTS)
    add_subdirectory(tests)
  endif()
  if(Z80TOOLS_FUZZ)
    add_subdirectory(fuzz)
  endif()
endfunction()

# z80tools_add_console_test(<name> <program> ARGS <arg>... TEXTS <text>...)
#
# In a build for Windows run under Wine: runs <program> on a Wine console and
# checks that it shows each text (see check_console.cmake).
function(z80tools_add_console_test name program)
  cmake_parse_arguments(PARSE_ARGV 2 CHECK "" "" "ARGS;TEXTS")
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND Z80TOOLS_WINE))
    return()
  endif()
  find_program(Z80TOOLS_SCRIPT script)
  string(REPLACE ";" "|" args "${CHECK_ARGS}")
  string(REPLACE ";" "|" texts "${CHECK_TEXTS}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DSCRIPT=${Z80TOOLS_SCRIPT} -DWINE=${Z80TOOLS_WINE}
            -DPROGRAM=$<TARGET_FILE:${program}> -DARGS=${args} -DTEXTS=${texts}
            -DFOLDER=${CMAKE_CURRENT_BINARY_DIR}/${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_console.cmake)
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 60)
endfunction()

# z80tools_add_interrupt_test(<name> <program>)
#
# In a build for Windows run under Wine: presses Ctrl+C on a Wine console while
# <program> copies (see check_console_interrupt.cmake).
function(z80tools_add_interrupt_test name program)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND Z80TOOLS_WINE))
    return()
  endif()
  find_program(Z80TOOLS_SCRIPT script)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DSCRIPT=${Z80TOOLS_SCRIPT} -DWINE=${Z80TOOLS_WINE}
            -DPROGRAM=$<TARGET_FILE:${program}> -DFOLDER=${CMAKE_CURRENT_BINARY_DIR}/${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_console_interrupt.cmake)
  # It copies 256 MiB, as the other copy tests, one at a time.
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 180
                                          RUN_SERIAL TRUE)
endfunction()

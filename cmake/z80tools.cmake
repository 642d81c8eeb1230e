# z80tools_add_tool(<name> SOURCES <file>...)
#
# Declares one tool from the folder it is called in: the library <name>_core
# (the listed sources plus platform-posix.cc or platform-win32.cc, chosen by
# system), the program <name> built from main.cc, its link options, the
# install rules for the program and its manual page <name>.1, and the tool's
# tests/ and fuzz/ folders when those are switched on.
include(CheckLinkerFlag)

# Loading the shared C++ runtime at start-up costs more than a small run of
# either tool; where the toolchain can, the few pieces used are linked in.
check_linker_flag(CXX -static-libstdc++ Z80TOOLS_LINKS_STATIC_LIBSTDCXX)
check_linker_flag(CXX -static-libgcc Z80TOOLS_LINKS_STATIC_LIBGCC)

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
  if(Z80TOOLS_LINKS_STATIC_LIBSTDCXX AND NOT APPLE)
    target_link_options(${name} PRIVATE -static-libstdc++)
  endif()
  if(Z80TOOLS_LINKS_STATIC_LIBGCC AND NOT APPLE)
    target_link_options(${name} PRIVATE -static-libgcc)
  endif()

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

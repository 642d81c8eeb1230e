# Cross-build for 64-bit Windows with MinGW-w64 (Debian: mingw-w64); the
# `windows` preset uses it (cmake --workflow --preset windows), or by hand:
#   cmake -S . -B build-mingw --toolchain cmake/mingw-w64.cmake -DZ80TOOLS_TESTS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The -posix compilers carry the C++ threading runtime GoogleTest needs.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in (the C++ runtime, libgcc, winpthread), so the programs
# need no DLL beside them, only the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The static runtime brings its debug sections along: a release program is
# linked without them (a quarter of the size).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")

# ctest runs the .exe files through Wine where it is installed; WINEDEBUG=-all
# keeps Wine's own notes off the programs' standard error.
find_program(Z80TOOLS_WINE NAMES wine wine64)
if(Z80TOOLS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${Z80TOOLS_WINE})
endif()

# GTest::gtest and GTest::gtest_main for the tests. A native build takes the
# installed package (Debian: libgtest-dev); a cross build, or one without the
# package, builds GoogleTest from its packaged source (Debian: googletest, in
# /usr/src/googletest) with this project's compiler. Nothing is downloaded.
set(Z80TOOLS_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest source tree for cross builds and builds without the GTest package")

# A build against another C++ library than the package's (clang with libc++)
# needs GoogleTest built from source with it too.
option(Z80TOOLS_GTEST_FROM_SOURCE "Build GoogleTest from Z80TOOLS_GTEST_SOURCE" OFF)
if(NOT CMAKE_CROSSCOMPILING AND NOT Z80TOOLS_GTEST_FROM_SOURCE)
  find_package(GTest QUIET)
endif()

if(NOT TARGET GTest::gtest)
  if(NOT EXISTS ${Z80TOOLS_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found: install it (Debian: libgtest-dev, or googletest "
                        "for cross builds) or set Z80TOOLS_GTEST_SOURCE")
  endif()
  include(FetchContent)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # SYSTEM: GoogleTest's headers raise no warnings in the tests that include them.
  FetchContent_Declare(googletest SOURCE_DIR ${Z80TOOLS_GTEST_SOURCE} SYSTEM)
  FetchContent_MakeAvailable(googletest)
  # GoogleTest's own sources are not held to this project's -Werror.
  foreach(target gtest gtest_main)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -Werror)
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
endif()

# A test program run under an emulator (Wine) for the first time can take many
# seconds just to start, before it lists its tests; more while Wine sets up a
# new prefix.
set(Z80TOOLS_DISCOVERY_TIMEOUT 120)

# Release archives: `cpack` in the build folder (or the `package` target)
# makes, for Windows, a .zip of the two programs with the README, licence and
# examples, and for Linux a .tar.gz and a .deb of the programs, their manual
# pages, the README, licence and examples.
if(WIN32)
  # At the top of the archive, beside bin/, where a Windows user looks first.
  set(doc_dir .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_STRIP_FILES ON)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir})
# The examples the README sends readers to: the players, their Makefile and
# its inputs; not their tests, nor the out/ folder a make in the tree leaves.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${doc_dir}/examples
        FILES_MATCHING PATTERN Makefile PATTERN *.asm PATTERN *.bin PATTERN *.wav
        PATTERN tests EXCLUDE PATTERN out EXCLUDE)

set(CPACK_PACKAGE_NAME z80tools)
set(CPACK_PACKAGE_VENDOR "z80tools maintainers")
set(CPACK_PACKAGE_CONTACT "z80tools maintainers <maintainers@users.noreply.c-seed-c56e2ae1.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "+3DOS file headers and AY sample source for Z80 programs")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "diskstamp adds, removes or checks the 128-byte +3DOS header in front of a
file, so that code or a BASIC program built on a PC loads from disk on a
Spectrum +3 or an emulator.

wavpour turns a mono PCM WAV file into Z80 assembler source (defb lines) for
sample playback through the AY sound chip at 8000 Hz: 4-bit volume levels
(mode 0), packed 1-bit samples (mode 1) or sample values for a player that
sounds all three channels (mode 2). Example players for the Spectrum 128, +2
and +3 come with it.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The archives' folders are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Each archive's README told where its programs are; the .deb's manual pages
# and changelog compressed, its copyright file and lintian overrides added.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_files.cmake)
set(CPACK_Z80TOOLS_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Fully static programs need no library; others get their dependencies from
# dpkg-shlibdeps.
if(NOT Z80TOOLS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# CPack leaves CPACK_GENERATOR holding the source generators.
string(REPLACE ";" "," generators "${CPACK_GENERATOR}")
include(CPack)

get_property(packaged_tools GLOBAL PROPERTY Z80TOOLS_TOOLS)
get_property(packaged_pages GLOBAL PROPERTY Z80TOOLS_PAGES)

# The archives made here hold every program and page the install puts in.
if(Z80TOOLS_TESTS)
  string(REPLACE ";" "," tool_list "${packaged_tools}")
  string(REPLACE ";" "," page_list "${packaged_pages}")
  add_test(NAME package_contents
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DTOOLS=${tool_list} -DPAGES=${page_list} -DGENERATORS=${generators} -DSUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
            -DDOC_DIR=${CMAKE_INSTALL_DOCDIR} -DWINDOWS=${WIN32} -DREADELF=${CMAKE_READELF}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_package.cmake)
  # cpack builds what is out of date before it installs: alone, so that it
  # never relinks a program another test is running.
  set_tests_properties(package_contents PROPERTIES RUN_SERIAL TRUE TIMEOUT 300
                                                   FIXTURES_SETUP packages)

  # The .deb as Debian's own checker sees it.
  if(NOT WIN32)
    find_program(LINTIAN lintian)
    add_test(NAME package_lintian
      COMMAND ${CMAKE_COMMAND} -DLINTIAN=${LINTIAN} -DFOLDER=${CMAKE_BINARY_DIR}/package-check
              -P ${PROJECT_SOURCE_DIR}/cmake/check_lintian.cmake)
    set_tests_properties(package_lintian PROPERTIES FIXTURES_REQUIRED packages
                                                    SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 300)
  endif()
endif()

# The Windows release programs carry no debug sections.
if(Z80TOOLS_TESTS AND WIN32 AND CMAKE_OBJDUMP AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(released)
  foreach(tool ${packaged_tools})
    list(APPEND released $<TARGET_FILE:${tool}>)
  endforeach()
  string(REPLACE ";" "|" released "${released}")
  add_test(NAME release_programs_stripped
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAMS=${released}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_stripped.cmake)
endif()

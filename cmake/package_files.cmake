# Run by cpack for each archive, after the install into its staging folder
# and before the archive is made (CPACK_PRE_BUILD_SCRIPTS).
#
# Every archive's README gets a first paragraph saying where that archive's
# programs are, since the README's commands run them from a build of the
# source. The .deb also gets what Debian asks of a package: its manual pages
# and changelog compressed with gzip -9n, a copyright file written from the
# licence, and the lintian overrides (cmake/debian/).
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(debian ${CPACK_Z80TOOLS_SOURCE_DIR}/cmake/debian)

if(CPACK_GENERATOR STREQUAL "DEB")
  set(docs ${root}/share/doc/z80tools)
  set(where "This copy of the README was installed with the z80tools package. The \
programs are `/usr/bin/diskstamp` and `/usr/bin/wavpour`, on the PATH: where a \
command below runs `./build/bin/diskstamp` or `../build/bin/wavpour` (the programs \
of a build of the source), type `diskstamp` or `wavpour`. The examples are in \
`/usr/share/doc/z80tools/examples/`; copy them to a folder of your own before \
running make there.")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(docs ${root}/share/doc/z80tools)
  set(where "This copy of the README came with the .tar.gz. The programs are \
`bin/diskstamp` and `bin/wavpour` in the folder the archive was unpacked into \
(`~/.local/bin` when it was unpacked as Release archives below says): where a \
command below runs `./build/bin/diskstamp` or `../build/bin/wavpour` (the programs \
of a build of the source), run those. The examples are in \
`share/doc/z80tools/examples/` there.")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(docs ${root})
  set(where "This copy of the README came with the .zip. The programs are \
`bin\\diskstamp.exe` and `bin\\wavpour.exe` beside it (On Windows below says how \
to put them on the PATH): where a command below runs `./build/bin/diskstamp` or \
`../build/bin/wavpour` (the programs of a build of the source), run those.")
else()
  message(FATAL_ERROR "no package files for the ${CPACK_GENERATOR} generator")
endif()

file(READ ${docs}/README.md readme)
string(FIND "${readme}" "\n## " first_section)
if(first_section LESS 0)
  message(FATAL_ERROR "${docs}/README.md: no section to put the note in front of")
endif()
string(SUBSTRING "${readme}" 0 ${first_section} head)
string(SUBSTRING "${readme}" ${first_section} -1 rest)
file(WRITE ${docs}/README.md "${head}\n${where}\n${rest}")

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(GZIP gzip REQUIRED)
function(compress file)
  execute_process(COMMAND ${GZIP} -9n ${file} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endfunction()

file(GLOB pages ${root}/share/man/man*/*.[1-9])
foreach(page ${pages})
  compress(${page})
endforeach()

# A release adds its entry at the top of the changelog.
file(STRINGS ${debian}/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^z80tools \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the first entry is not for ${CPACK_PACKAGE_VERSION}: ${latest}")
endif()
configure_file(${debian}/changelog ${docs}/changelog COPYONLY NO_SOURCE_PERMISSIONS)
compress(${docs}/changelog)

# The copyright file in Debian's machine-readable form, with the licence's
# copyright line and text as they stand in LICENSE (MIT, which Debian calls
# Expat).
file(STRINGS ${CPACK_Z80TOOLS_SOURCE_DIR}/LICENSE licence)
set(holder "")
set(text "")
foreach(line IN LISTS licence)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder ${CMAKE_MATCH_1})
  elseif(holder AND line STREQUAL "")
    string(APPEND text " .\n")
  elseif(holder)
    string(APPEND text " ${line}\n")
  endif()
endforeach()
if(NOT holder OR NOT text)
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
string(REGEX REPLACE "^ \\.\n" "" text "${text}")
file(WRITE ${docs}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: z80tools\n\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${text}")
# The package's files are 0644 whatever the umask of the build.
file(CHMOD ${docs}/copyright PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

configure_file(${debian}/lintian-overrides ${root}/share/lintian/overrides/z80tools COPYONLY
               NO_SOURCE_PERMISSIONS)
file(CHMOD ${root}/share/lintian ${root}/share/lintian/overrides DIRECTORY_PERMISSIONS OWNER_READ
     OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

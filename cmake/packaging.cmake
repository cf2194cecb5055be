# What `cmake --install` puts in place, and the Debian package that
# `cpack -G DEB` makes of it (tools/package-check builds and checks it).
#
# Facts this rests on: a Debian package name has no '_', so the package is
# test-vqr, and its copyright and changelog live in /usr/share/doc/test-vqr;
# man pages and changelogs go gzipped; dpkg-shlibdeps (dpkg-dev) finds the
# libraries the binary needs and the package versions that provide them.

set(VQR_PACKAGE test-vqr)
# Who answers for the package and where its home is, set when configuring
# (-DVQR_MAINTAINER="Name <address>" -DVQR_HOMEPAGE=https://...). By default
# the maintainer is the one Debian's own tools take (DEBFULLNAME and DEBEMAIL),
# else the checkout's git user, else the project; the homepage is the checkout's
# origin where that is a web address, else there is none.
find_package(Git QUIET)
function(vqr_git_value out)
  set(${out} "" PARENT_SCOPE)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} ${ARGN}
                    OUTPUT_VARIABLE value RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      set(${out} "${value}" PARENT_SCOPE)
    endif()
  endif()
endfunction()
set(maintainer "the test_vqr developers <test_vqr@example.org>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  vqr_git_value(git_name config user.name)
  vqr_git_value(git_email config user.email)
  if(git_name AND git_email)
    set(maintainer "${git_name} <${git_email}>")
  endif()
endif()
vqr_git_value(origin remote get-url origin)
set(homepage "")
if(origin MATCHES "^https://")
  string(REGEX REPLACE "\\.git$" "" homepage "${origin}")
elseif(origin MATCHES "^git@([^:]+):(.+)$")
  string(REGEX REPLACE "^git@([^:]+):(.+)$" "https://\\1/\\2" homepage "${origin}")
  string(REGEX REPLACE "\\.git$" "" homepage "${homepage}")
endif()
set(VQR_MAINTAINER "${maintainer}" CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(VQR_HOMEPAGE "${homepage}" CACHE STRING "Homepage of the Debian package (empty: none)")
set(VQR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VQR_PACKAGE})

# The documents of /usr/share/doc/test-vqr: the README and every file of
# docs/ but the man page (the trace format, the schemas of the records),
# gzipped as Debian keeps documents of more than 4 kB, and the examples of
# examples/ (a ser2net entry, an expectations file) as they are, to be copied
# and edited. A file added to docs/ or examples/ ships with the next build.
file(GLOB vqr_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*)
list(FILTER vqr_docs EXCLUDE REGEX "\\.[1-9]$")
file(GLOB vqr_examples CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)

# Each file and where its gzipped copy goes.
set(man_gz ${CMAKE_BINARY_DIR}/test_vqr.1.gz)
set(changelog_gz ${CMAKE_BINARY_DIR}/changelog.gz)
set(sources ${CMAKE_SOURCE_DIR}/docs/test_vqr.1 ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(outputs ${man_gz} ${changelog_gz})
set(compressed_docs)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
foreach(document ${CMAKE_SOURCE_DIR}/README.md ${vqr_docs})
  get_filename_component(name ${document} NAME)
  list(APPEND sources ${document})
  list(APPEND outputs ${CMAKE_BINARY_DIR}/doc/${name}.gz)
  list(APPEND compressed_docs ${CMAKE_BINARY_DIR}/doc/${name}.gz)
endforeach()
foreach(source compressed IN ZIP_LISTS sources outputs)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${compressed}
            -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    VERBATIM)
endforeach()
add_custom_target(vqr_compressed_docs ALL DEPENDS ${outputs})

install(TARGETS test_vqr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/test_vqr.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME test_vqr)
install(FILES packaging/copyright ${changelog_gz} ${compressed_docs} DESTINATION ${VQR_DOC_DIR})
install(FILES ${vqr_examples} DESTINATION ${VQR_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VQR_PACKAGE})
set(CPACK_PACKAGE_VENDOR "the test_vqr developers")
set(CPACK_PACKAGE_CONTACT "${VQR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "operator's console for testing the VQR remote controller over a serial line")
set(CPACK_PACKAGE_DESCRIPTION [[
test_vqr sends the commands of the VQR remote controller over a serial
port, one key per command, and shows the controller's status and
information replies and the eight bits of the information byte on an
80x25 colour text screen with a running clock.

It loads the controller with a boot image, writes a line trace of every
byte with its time, runs a list of commands unattended for test rigs
with one line or JSON object per command, and lists the machine's
serial ports. A built-in simulated controller shows every path without
hardware.]])
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VQR_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VQR_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
configure_file(cmake/cpack_project.cmake.in ${CMAKE_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProject.cmake)
include(CPack)

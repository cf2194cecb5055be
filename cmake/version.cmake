# Writes the program's version to OUTPUT as a C header (VQR_VERSION) and to
# OUTPUT_CMAKE as a CMake script (VQR_VERSION, and VQR_DEBIAN_VERSION for the
# package, in the form Debian orders by: see below). In a checkout
# of the sources it is `git describe`: the last release tag (v1.2.3 gives
# 1.2.3) and the commits since, or PROJECT_VERSION and the commit where no tag
# is reachable, with "-dirty" for changed files; anywhere else (a source
# tarball, a copy) it is PROJECT_VERSION. Run by every build; a file is
# rewritten only when its text changes, so an unchanged version rebuilds
# nothing.
#
# cmake -DSOURCE_DIR=... -DPROJECT_VERSION=... -DGIT=... -DOUTPUT=... -DOUTPUT_CMAKE=... -P version.cmake

set(version "${PROJECT_VERSION}")
if(GIT)
  # Only the sources' own checkout counts, not one they were unpacked inside.
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --match "v[0-9]*" --dirty
                    OUTPUT_VARIABLE described RESULT_VARIABLE no_tag
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT no_tag)
      string(REGEX REPLACE "^v" "" version "${described}")
    else()
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --abbrev=7 --dirty
                      OUTPUT_VARIABLE commit RESULT_VARIABLE failed
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT failed)
        set(version "${PROJECT_VERSION}-g${commit}")
        set(before_release TRUE)
      endif()
    endif()
  endif()
endif()

# The package's version. Debian orders "~" before anything, even the end, and
# "+" after the end; a "-" would start a Debian revision. So a snapshot before
# the first release tag sorts before the release it leads to (1.0.0-gabc1234
# becomes 1.0.0~gabc1234, below 1.0.0), and one after a tag sorts after that
# release (2.0.0-3-gabc1234, three commits after v2.0.0, becomes
# 2.0.0+3.gabc1234); changed files add "dirty" in the same way.
set(debian_version "${version}")
if(before_release)
  string(REGEX REPLACE "^([^-]*)-(.*)$" "\\1~\\2" debian_version "${version}")
  string(REPLACE "-" "." debian_version "${debian_version}")
elseif(version MATCHES "-")
  string(REGEX REPLACE "^([^-]*)-(.*)$" "\\1+\\2" debian_version "${version}")
  string(REPLACE "-" "." debian_version "${debian_version}")
endif()

# Writes `text` to `file` unless it holds that already.
function(write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

write_if_changed("${OUTPUT}" "// Made by cmake/version.cmake at build time.\n#pragma once\n#define VQR_VERSION \"${version}\"\n")
write_if_changed("${OUTPUT_CMAKE}"
                 "set(VQR_VERSION \"${version}\")\nset(VQR_DEBIAN_VERSION \"${debian_version}\")\n")

# Tests cmake/version.cmake on made-up source trees: the project version
# outside a checkout and in a folder inside someone else's, git describe of a
# checkout with a release tag, after a further commit and with changed files,
# and the commit after the project version where no tag is reachable.
#
# cmake -DSCRIPT=cmake/version.cmake -DGIT=git -DSOURCE_DIR=... -DWORK_DIR=... -P version_test.cmake

set(failures 0)

function(git dir)
  execute_process(COMMAND "${GIT}" -C "${dir}" -c user.name=test -c user.email=test@example.org
                          -c commit.gpgsign=false -c tag.gpgsign=false ${ARGN}
                  OUTPUT_VARIABLE out RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "git ${ARGN} in ${dir}: ${err}")
  endif()
  set(git_out "${out}" PARENT_SCOPE)
endfunction()

# Runs the script on `source` and checks the version it writes against `want`
# and the package's version against `want_debian`.
function(expect_version name source want want_debian)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DPROJECT_VERSION=9.9.9
                          -DGIT=${GIT} -DOUTPUT=${WORK_DIR}/version.h
                          -DOUTPUT_CMAKE=${WORK_DIR}/version.cmake -P ${SCRIPT}
                  RESULT_VARIABLE failed)
  file(READ ${WORK_DIR}/version.h header)
  include(${WORK_DIR}/version.cmake)
  if(failed OR NOT VQR_VERSION STREQUAL want OR NOT header MATCHES "#define VQR_VERSION \"${want}\""
     OR NOT VQR_DEBIAN_VERSION STREQUAL want_debian)
    message(SEND_ERROR "${name}: got '${VQR_VERSION}' ('${VQR_DEBIAN_VERSION}'), "
                       "want '${want}' ('${want_debian}')")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked ${WORK_DIR}/checkout ${WORK_DIR}/untagged)

# The build folder may itself be inside a checkout; /tmp is not.
string(RANDOM LENGTH 12 random)
set(tarball /tmp/vqr_version_test_${random})
file(MAKE_DIRECTORY ${tarball})
expect_version("outside a checkout" ${tarball} "9.9.9" "9.9.9")
file(REMOVE_RECURSE ${tarball})
expect_version("unpacked inside another checkout" ${WORK_DIR}/unpacked "9.9.9" "9.9.9")
expect_version("a folder of a checkout" ${SOURCE_DIR}/docs "9.9.9" "9.9.9")

set(repo ${WORK_DIR}/checkout)
git(${repo} init -q)
file(WRITE ${repo}/file "one\n")
git(${repo} add file)
git(${repo} commit -q -m one)
git(${repo} tag -a v2.0.0 -m "release 2.0.0")
expect_version("at a release tag" ${repo} "2.0.0" "2.0.0")
file(WRITE ${repo}/file "two\n")
expect_version("changed files at the tag" ${repo} "2.0.0-dirty" "2.0.0+dirty")
git(${repo} commit -q -a -m two)
git(${repo} rev-parse --short=7 HEAD)
expect_version("a commit after the tag" ${repo} "2.0.0-1-g${git_out}" "2.0.0+1.g${git_out}")
set(after_tag "2.0.0+1.g${git_out}")

set(repo ${WORK_DIR}/untagged)
git(${repo} init -q)
file(WRITE ${repo}/file "one\n")
git(${repo} add file)
git(${repo} commit -q -m one)
git(${repo} rev-parse --short=7 HEAD)
expect_version("no tag" ${repo} "9.9.9-g${git_out}" "9.9.9~g${git_out}")
set(before_release "9.9.9~g${git_out}")
file(WRITE ${repo}/file "two\n")
expect_version("changed files, no tag" ${repo} "9.9.9-g${git_out}-dirty" "9.9.9~g${git_out}.dirty")

# The order apt upgrades by, as dpkg compares: a snapshot before the release
# it leads to, the release, a snapshot after it, the next release.
find_program(DPKG dpkg REQUIRED)
foreach(pair "${before_release};9.9.9" "2.0.0;2.0.0+dirty" "2.0.0;${after_tag}"
             "${after_tag};2.0.1")
  list(GET pair 0 older)
  list(GET pair 1 newer)
  execute_process(COMMAND ${DPKG} --compare-versions "${older}" lt "${newer}"
                  RESULT_VARIABLE not_older)
  if(not_older)
    message(SEND_ERROR "'${older}' does not sort before '${newer}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures} version cases failed")
endif()

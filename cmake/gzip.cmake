# Compresses INPUT to OUTPUT as Debian keeps man pages and changelogs: gzip -9,
# and -n so that no name or time stamp goes in and the same sources make the
# same file.
#
# cmake -DINPUT=... -DOUTPUT=... -P gzip.cmake
execute_process(COMMAND gzip -9nc "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${INPUT}: ${failed}")
endif()

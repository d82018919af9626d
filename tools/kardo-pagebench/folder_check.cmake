# kardo-pagebench --dir takes only a folder that is absent, empty or its own: a folder
# holding anything its mark does not list is refused and left byte for byte, even a folder
# named as one of its cells; a run in a folder it made leaves nothing behind.
#   cmake -DPAGEBENCH=<kardo-pagebench> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(WRITE "${DIR}/foreign/throughput-4096-2/notes.txt" "a user's notes\n")
set(run ${PAGEBENCH} --quick --only throughput --threads 2 --sizes 4096)

execute_process(COMMAND ${run} --dir "${DIR}/foreign" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write")
  message(FATAL_ERROR "a folder with other files: exit ${rc}, want 2 (${err})")
endif()
file(GLOB_RECURSE left RELATIVE "${DIR}/foreign" "${DIR}/foreign/*")
file(READ "${DIR}/foreign/throughput-4096-2/notes.txt" notes)
if(NOT left STREQUAL "throughput-4096-2/notes.txt" OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "the refused folder changed: ${left}")
endif()

execute_process(COMMAND ${run} --dir "${DIR}/own" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR EXISTS "${DIR}/own")
  message(FATAL_ERROR "a run in an absent folder: exit ${rc}, or the folder it made is still there (${out}${err})")
endif()

# An earlier run's folder whose mark lists a cell left behind, with a user's file beside it:
# refused and left byte for byte; without the user's file, reused and emptied.
file(WRITE "${DIR}/kept/kardo-pagebench.mark" "kardo-tool mark 2: the names written here, one a line\nthroughput-4096-2\n")
file(WRITE "${DIR}/kept/throughput-4096-2/db" "an earlier cell's log\n")
file(WRITE "${DIR}/kept/notes.txt" "a user's notes\n")
file(GLOB_RECURSE before RELATIVE "${DIR}/kept" "${DIR}/kept/*")
execute_process(COMMAND ${run} --dir "${DIR}/kept" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB_RECURSE after RELATIVE "${DIR}/kept" "${DIR}/kept/*")
file(READ "${DIR}/kept/notes.txt" notes)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write: notes.txt" OR NOT before STREQUAL after
   OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "a marked folder with a user's file: exit ${rc}, left [${after}] (${err})")
endif()
file(REMOVE "${DIR}/kept/notes.txt")
execute_process(COMMAND ${run} --dir "${DIR}/kept" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${DIR}/kept" "${DIR}/kept/*")
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${DIR}/kept" OR NOT left STREQUAL "")
  message(FATAL_ERROR "an earlier run's folder: exit ${rc}, left [${left}] (${out}${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

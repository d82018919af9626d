# kardo-pagebench --dir takes only a folder that is absent, empty or its own: a folder
# holding anything else is refused and left byte for byte, even a folder named as one of
# its cells; a run in a folder it made leaves nothing behind.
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
file(REMOVE_RECURSE "${DIR}")

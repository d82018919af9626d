# historia-bench --dir D removes an unfinished parameter-set folder of D before generating
# it again only when it made that folder: anyone else's is refused and left byte for byte.
#   cmake -DBENCH=<historia-bench> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(WRITE "${DIR}/n300-v20-s1/notes.txt" "a user's notes\n")
execute_process(COMMAND ${BENCH} --dir "${DIR}" --archivos 300 --versiones 20 --repeticiones 1
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT err MATCHES "did not write")
  message(FATAL_ERROR "a parameter-set folder with other files: exit ${rc}, want 3 (${err})")
endif()
file(GLOB_RECURSE left RELATIVE "${DIR}" "${DIR}/*")
file(READ "${DIR}/n300-v20-s1/notes.txt" notes)
if(NOT left STREQUAL "n300-v20-s1/notes.txt" OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "the refused folder changed: ${left}")
endif()
file(REMOVE_RECURSE "${DIR}")

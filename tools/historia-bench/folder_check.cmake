# historia-bench --dir D empties an unfinished parameter-set folder of D before generating
# it again only of what it wrote there: a folder holding anything else, anyone's or its own
# with a user's file beside its mark, is refused and left byte for byte.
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

# An unfinished folder this tool made (its mark lists the repository) with a user's file put
# beside it: refused too, nothing removed.
file(REMOVE_RECURSE "${DIR}/n300-v20-s1")
file(WRITE "${DIR}/n300-v20-s1/historia-bench.mark" "kardo-tool mark 2: the names written here, one a line\nproyecto\n")
file(WRITE "${DIR}/n300-v20-s1/proyecto/a.txt" "an unfinished repository\n")
file(WRITE "${DIR}/n300-v20-s1/notes.txt" "a user's notes\n")
file(GLOB_RECURSE before RELATIVE "${DIR}" "${DIR}/*")
execute_process(COMMAND ${BENCH} --dir "${DIR}" --archivos 300 --versiones 20 --repeticiones 1
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB_RECURSE after RELATIVE "${DIR}" "${DIR}/*")
file(READ "${DIR}/n300-v20-s1/notes.txt" notes)
if(NOT rc EQUAL 3 OR NOT err MATCHES "did not write: notes.txt" OR NOT before STREQUAL after
   OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "a marked folder with a user's file: exit ${rc}, left [${after}] (${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

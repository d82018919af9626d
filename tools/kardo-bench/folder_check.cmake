# kardo-bench --dir D makes each engine's folder under D and removes it after its rows, so
# a folder of D named as an engine to run, even an empty one, is refused and left as it
# was; a run leaves D as it found it.
#   cmake -DBENCH=<kardo-bench> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/given/kardo")
file(WRITE "${DIR}/given/notes.txt" "a user's notes\n")
set(run ${BENCH} --engines kardo --entries 2000 --threads 1 --no-memory)

function(listing dir out)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${run} --dir "${DIR}/given" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
listing("${DIR}/given" left)
if(NOT rc EQUAL 2 OR NOT err MATCHES "is there already" OR NOT left STREQUAL "kardo;notes.txt")
  message(FATAL_ERROR "an empty folder named as an engine: exit ${rc}, left [${left}] (${err})")
endif()

file(REMOVE_RECURSE "${DIR}/given/kardo")
execute_process(COMMAND ${run} --dir "${DIR}/given" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
listing("${DIR}/given" left)
file(READ "${DIR}/given/notes.txt" notes)
if(NOT rc EQUAL 0 OR NOT left STREQUAL "notes.txt" OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "a run in a given folder: exit ${rc}, left [${left}] (${out}${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

# kardo-stress takes only a database folder that is absent, empty or its own: a folder
# holding anything its mark does not list is refused and left byte for byte; its own is
# reused.
#   cmake -DSTRESS=<kardo-stress> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/foreign")
file(WRITE "${DIR}/foreign/notes.txt" "not a database\n")
set(run ${STRESS} --threads 2 --seconds 1 --key-space 200 --check)

execute_process(COMMAND ${run} --dir "${DIR}/foreign" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "a folder with other files: exit ${rc}, want 2 (${err})")
endif()
file(GLOB left RELATIVE "${DIR}/foreign" "${DIR}/foreign/*")
file(READ "${DIR}/foreign/notes.txt" kept)
if(NOT left STREQUAL "notes.txt" OR NOT kept STREQUAL "not a database\n")
  message(FATAL_ERROR "the refused folder changed: ${left}")
endif()

foreach(round 1 2)
  execute_process(COMMAND ${run} --dir "${DIR}/own" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "round ${round} in its own folder: exit ${rc} (${err})")
  endif()
endforeach()

# Its own folder with a user's file put beside the kept database: refused, nothing removed.
file(WRITE "${DIR}/own/notes.txt" "a user's notes\n")
file(GLOB_RECURSE before RELATIVE "${DIR}/own" "${DIR}/own/*")
execute_process(COMMAND ${run} --dir "${DIR}/own" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB_RECURSE after RELATIVE "${DIR}/own" "${DIR}/own/*")
file(READ "${DIR}/own/notes.txt" notes)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write: notes.txt" OR NOT before STREQUAL after
   OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "its own folder with a user's file: exit ${rc}, left [${after}] (${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

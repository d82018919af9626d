# kardo-logtool stress takes only a folder that is absent, empty or its own: a folder
# holding anything its mark does not list is refused and left byte for byte, even files
# named as the engine's; a run in a folder it made leaves nothing behind.
#   cmake -DLOGTOOL=<kardo-logtool> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(WRITE "${DIR}/foreign/db" "a user's file named db\n")
file(WRITE "${DIR}/foreign/blobs/1" "a user's blob\n")
file(WRITE "${DIR}/foreign/snap.notes" "a user's notes\n")
set(run --threads 2 --messages 300 --sizes 8..5000 --seed 3 --segment-size 65536)

execute_process(COMMAND ${LOGTOOL} stress "${DIR}/foreign" ${run} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write")
  message(FATAL_ERROR "a folder with other files: exit ${rc}, want 2 (${err})")
endif()
file(GLOB_RECURSE left RELATIVE "${DIR}/foreign" "${DIR}/foreign/*")
list(SORT left)
file(READ "${DIR}/foreign/db" db)
if(NOT left STREQUAL "blobs/1;db;snap.notes" OR NOT db STREQUAL "a user's file named db\n")
  message(FATAL_ERROR "the refused folder changed: ${left}")
endif()

foreach(round 1 2)
  execute_process(COMMAND ${LOGTOOL} stress "${DIR}/own" ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "mismatches 0")
    message(FATAL_ERROR "round ${round} in an absent folder: exit ${rc} (${out}${err})")
  endif()
  if(EXISTS "${DIR}/own")
    message(FATAL_ERROR "round ${round}: the folder it made is still there")
  endif()
endforeach()

# A marked folder whose mark lists an earlier database, with a user's file beside it:
# refused, nothing removed.
file(WRITE "${DIR}/marked/kardo-logtool.mark" "kardo-tool mark 2: the names written here, one a line\nlog\n")
file(WRITE "${DIR}/marked/log/db" "an earlier run's log\n")
file(WRITE "${DIR}/marked/notes.txt" "a user's notes\n")
file(GLOB_RECURSE before RELATIVE "${DIR}/marked" "${DIR}/marked/*")
execute_process(COMMAND ${LOGTOOL} stress "${DIR}/marked" ${run} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB_RECURSE after RELATIVE "${DIR}/marked" "${DIR}/marked/*")
if(NOT EXISTS "${DIR}/marked/notes.txt" OR NOT rc EQUAL 2 OR NOT err MATCHES "did not write: notes.txt"
   OR NOT before STREQUAL after)
  message(FATAL_ERROR "a marked folder with a user's file: exit ${rc}, left [${after}] (${err})")
endif()

# --keep leaves the database and the mark listing it; the next run drops that database,
# but refuses, removing nothing, while a user's file lies beside it.
execute_process(COMMAND ${LOGTOOL} stress "${DIR}/kept" ${run} --keep RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${DIR}/kept/log" OR NOT EXISTS "${DIR}/kept/kardo-logtool.mark")
  message(FATAL_ERROR "a kept run: exit ${rc}, or its database or mark is missing (${out}${err})")
endif()
file(WRITE "${DIR}/kept/notes.txt" "a user's notes\n")
file(GLOB_RECURSE before RELATIVE "${DIR}/kept" "${DIR}/kept/*")
execute_process(COMMAND ${LOGTOOL} stress "${DIR}/kept" ${run} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB_RECURSE after RELATIVE "${DIR}/kept" "${DIR}/kept/*")
file(READ "${DIR}/kept/notes.txt" notes)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write: notes.txt" OR NOT before STREQUAL after
   OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "a kept folder with a user's file: exit ${rc}, left [${after}] (${err})")
endif()
file(REMOVE "${DIR}/kept/notes.txt")
execute_process(COMMAND ${LOGTOOL} stress "${DIR}/kept" ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${DIR}/kept" "${DIR}/kept/*")
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${DIR}/kept" OR NOT left STREQUAL "")
  message(FATAL_ERROR "a kept folder reused: exit ${rc}, left [${left}] (${out}${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

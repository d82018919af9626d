# kardo-crashtest takes only a work folder that is absent, empty or its own: a folder
# holding anything its mark does not list is refused and left byte for byte (even files
# named as the databases it keeps); its own is reused, and a run without failures leaves
# no trace.
#   cmake -DCRASHTEST=<kardo-crashtest> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/foreign/kill-0" "${DIR}/empty")
file(WRITE "${DIR}/foreign/notes.txt" "not a database\n")
file(WRITE "${DIR}/foreign/kill-0/keep.txt" "mine\n")
set(run ${CRASHTEST} --mode kill --iterations 2 --ops 20 --seed 3)

function(listing dir out)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${run} --dir "${DIR}/foreign" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write")
  message(FATAL_ERROR "a folder with other files: exit ${rc}, want 2 (${err})")
endif()
listing("${DIR}/foreign" left)
file(READ "${DIR}/foreign/notes.txt" notes)
file(READ "${DIR}/foreign/kill-0/keep.txt" keep)
if(NOT left STREQUAL "kill-0;kill-0/keep.txt;notes.txt" OR NOT notes STREQUAL "not a database\n"
   OR NOT keep STREQUAL "mine\n")
  message(FATAL_ERROR "the refused folder changed: ${left}")
endif()

# No --dir and a TMPDIR that names no folder: a usage error naming TMPDIR, nothing made.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${DIR}/no-such" ${run}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "no temporary folder \\(TMPDIR\\)" OR EXISTS "${DIR}/no-such")
  message(FATAL_ERROR "a TMPDIR naming no folder: exit ${rc}, want 2 (${err})")
endif()

# Absent: made, and gone again after a clean run.
foreach(round 1 2)
  execute_process(COMMAND ${run} --dir "${DIR}/own" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "violations: 0\n")
    message(FATAL_ERROR "round ${round} in an absent folder: exit ${rc} (${out}${err})")
  endif()
  if(EXISTS "${DIR}/own")
    message(FATAL_ERROR "round ${round}: the folder it made is still there")
  endif()
endforeach()

# Empty and given: used, and left in place, empty.
execute_process(COMMAND ${run} --dir "${DIR}/empty" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
listing("${DIR}/empty" left)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${DIR}/empty" OR NOT left STREQUAL "")
  message(FATAL_ERROR "an empty folder: exit ${rc}, left [${left}] (${err})")
endif()

# An earlier run's folder whose mark lists a kept database, and a user's file put beside
# it: refused, nothing removed, the file named in the error.
set(header "kardo-tool mark 2: the names written here, one a line\n")
file(WRITE "${DIR}/kept/kardo-crashtest.mark" "${header}kill-7\n")
file(WRITE "${DIR}/kept/kill-7/db" "an earlier failing database\n")
file(WRITE "${DIR}/kept/notes.txt" "a user's notes\n")
execute_process(COMMAND ${run} --dir "${DIR}/kept" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
listing("${DIR}/kept" left)
file(READ "${DIR}/kept/notes.txt" notes)
if(NOT rc EQUAL 2 OR NOT err MATCHES "did not write: notes.txt"
   OR NOT left STREQUAL "kardo-crashtest.mark;kill-7;kill-7/db;notes.txt" OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "a marked folder with a user's file: exit ${rc}, left [${left}] (${err})")
endif()

# Without the user's file: reused, the listed database dropped, nothing left after a clean run.
file(REMOVE "${DIR}/kept/notes.txt")
execute_process(COMMAND ${run} --dir "${DIR}/kept" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
listing("${DIR}/kept" left)
if(NOT rc EQUAL 0 OR NOT left STREQUAL "")
  message(FATAL_ERROR "an earlier run's folder: exit ${rc}, left [${left}] (${err})")
endif()

# A mark of the earlier format lists nothing: its folder holding more is refused, not emptied.
file(WRITE "${DIR}/old/kardo-crashtest.mark" "")
file(WRITE "${DIR}/old/kill-7/db" "a database, or a user's file\n")
execute_process(COMMAND ${run} --dir "${DIR}/old" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
listing("${DIR}/old" left)
if(NOT rc EQUAL 2 OR NOT err MATCHES "does not list what it wrote" OR NOT left STREQUAL "kardo-crashtest.mark;kill-7;kill-7/db")
  message(FATAL_ERROR "an earlier format's folder: exit ${rc}, left [${left}] (${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

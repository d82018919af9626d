# kardo_recovery_bench uses a KARDO_RECOVERY_BENCH_DIR that is there already only when it
# filled it (its file kardo-recovery-bench.filled): any other folder, even one holding
# files named as snapshots, is left byte for byte, and the run fails.
#   cmake -DBENCH=<kardo_recovery_bench> -DDIR=<scratch folder> -P recovery_bench_folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(WRITE "${DIR}/store/snap.notes" "a user's notes\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env KARDO_RECOVERY_BENCH_DIR=${DIR}/store
                        ${BENCH} --benchmark_filter=BM_Reopen1MReplay
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${DIR}/store" "${DIR}/store/*")
file(READ "${DIR}/store/snap.notes" notes)
if(rc EQUAL 0 OR NOT err MATCHES "did not fill it" OR NOT left STREQUAL "snap.notes"
   OR NOT notes STREQUAL "a user's notes\n")
  message(FATAL_ERROR "a folder it did not fill: exit ${rc}, left [${left}] (${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

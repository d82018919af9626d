# The viewer benchmark writes its project into a fresh folder of its own under the
# temporary directory and removes that at exit: a folder there named after its process id
# (another process's) is left byte for byte, and nothing of its own stays.
#   cmake -DBENCH=<ovido_app_pintra_bench> -DDIR=<scratch folder> -P folder_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
# The shell makes the folder its process id names, then becomes the benchmark (same id).
execute_process(
  COMMAND sh -c "mkdir \"$1/ovido-visor-bench-$$\" && echo mine > \"$1/ovido-visor-bench-$$/notes.txt\" && \
TMPDIR=\"$1\" exec \"$2\" --benchmark_filter=BM_Leer --benchmark_repetitions=1 --benchmark_min_time=0.01" sh "${DIR}" "${BENCH}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${DIR}" "${DIR}/*")
list(LENGTH left n)
if(NOT rc EQUAL 0 OR NOT n EQUAL 2 OR NOT left MATCHES "^ovido-visor-bench-[0-9]+;ovido-visor-bench-[0-9]+/notes.txt$")
  message(FATAL_ERROR "the benchmark: exit ${rc}, left [${left}] (${out}${err})")
endif()
file(REMOVE_RECURSE "${DIR}")

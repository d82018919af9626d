# Writes a Python file holding a 60,000-level parenthesised expression and runs
# corla-parse --defs and --sexp on it: both must exit cleanly, and the deep expression
# must not hide the file's one definition.
string(REPEAT "(" 60000 open)
string(REPEAT ")" 60000 close)
file(WRITE ${OUT} "def f():\n    pass\nx = ${open}1${close}\n")
execute_process(COMMAND ${TOOL} --defs ${OUT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "corla-parse --defs on the deep file exited with ${rc}")
endif()
if(NOT out MATCHES "^Python\tf\t[^\n]*\n$")
  message(FATAL_ERROR "the deep file must give its one definition f, got:\n${out}")
endif()
execute_process(COMMAND ${TOOL} --sexp ${OUT} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "corla-parse --sexp on the deep file exited with ${rc}")
endif()

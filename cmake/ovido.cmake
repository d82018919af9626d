# Build conventions shared by every library, test and benchmark of the tree.

option(OVIDO_WERROR "Treat warnings as errors" OFF)
set(OVIDO_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

set(OVIDO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wnull-dereference -Wimplicit-fallthrough)
if(OVIDO_WERROR)
  list(APPEND OVIDO_WARNINGS -Werror)
endif()

if(OVIDO_SANITIZE)
  add_compile_options(-fsanitize=${OVIDO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${OVIDO_SANITIZE})
endif()

# ovido_library(NAME SOURCES... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in include/ beside its sources.
function(ovido_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${OVIDO_WARNINGS}>)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# ovido_test(NAME SOURCES... [DEPS ...] [LABELS ...])
# One GoogleTest binary registered with ctest as a single test.
function(ovido_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${OVIDO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# ovido_bench(NAME SOURCES... [DEPS ...])
# A Google Benchmark binary; built with everything, run on demand.
function(ovido_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${OVIDO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()

# ovido_tool(NAME SOURCES... [DEPS ...])
function(ovido_tool name)
  cmake_parse_arguments(X "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${X_SOURCES})
  target_compile_options(${name} PRIVATE ${OVIDO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${X_DEPS})
endfunction()

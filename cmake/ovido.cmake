# Build conventions shared by every library, test and benchmark of the tree.

option(OVIDO_WERROR "Treat warnings as errors" OFF)
set(OVIDO_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

set(OVIDO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wnull-dereference -Wimplicit-fallthrough)
if(OVIDO_WERROR)
  list(APPEND OVIDO_WARNINGS -Werror)
endif()

# GCC 12's optimiser reports bounds and overlaps inside libstdc++ that no run can reach
# (std::string concatenation, std::vector insert after push_back, the three-way compare of
# byte vectors as map keys): known false positives of that release. Those three stay off on
# GCC 12 so that a warning in the build is always one of ours; the sanitizer builds check the
# same at run time. Tests also build such values inline, where it misreads array bounds too,
# and sees null pointers behind stream iterators and checked test assertions.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND OVIDO_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
endif()
set(OVIDO_TEST_WARNINGS ${OVIDO_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND OVIDO_TEST_WARNINGS -Wno-array-bounds -Wno-null-dereference)
endif()

if(OVIDO_SANITIZE)
  add_compile_options(-fsanitize=${OVIDO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${OVIDO_SANITIZE})
endif()

# Build cost. CI builds the whole tree on as few as two cores, so:
# - libraries and tests compile as unity builds (a folder whose files cannot share one
#   translation unit opts out with `set_target_properties(T PROPERTIES UNITY_BUILD OFF)`);
# - every test reuses one precompiled header of GoogleTest and the common standard headers;
# - benchmarks and benchmark-only tools stay out of `all`: `make build` builds them through
#   the `benchmarks` target, `make test` does not.
option(OVIDO_UNITY "Compile libraries and tests as unity builds" ON)
set(OVIDO_UNITY_BATCH 12 CACHE STRING "Source files per unity translation unit")
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()

function(ovido_cost_settings target)
  if(OVIDO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OVIDO_UNITY_BATCH})
  endif()
endfunction()

# The shared precompiled header of the tests: built once, reused by every test binary.
function(ovido_test_pch_target)
  if(TARGET ovido_test_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/ovido_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Compiles the tests' shared precompiled header.\n")
  endif()
  add_library(ovido_test_pch OBJECT ${src})
  target_compile_options(ovido_test_pch PRIVATE ${OVIDO_TEST_WARNINGS})
  target_link_libraries(ovido_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(ovido_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <cstdint> <cstring> <expected> <functional> <map> <memory> <optional>
    <span> <string> <string_view> <unordered_map> <vector>)
endfunction()

# ovido_library(NAME SOURCES... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in include/ beside its sources.
function(ovido_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  ovido_cost_settings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${OVIDO_WARNINGS}>)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# ovido_test(NAME SOURCES... [DEPS ...] [LABELS ...])
# One GoogleTest binary registered with ctest as a single test.
function(ovido_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${OVIDO_TEST_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  ovido_cost_settings(${name})
  ovido_test_pch_target()
  target_precompile_headers(${name} REUSE_FROM ovido_test_pch)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# ovido_bench(NAME SOURCES... [DEPS ...])
# A Google Benchmark binary; built by `make build` (target `benchmarks`), run on demand.
function(ovido_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  add_dependencies(benchmarks ${name})
  target_compile_options(${name} PRIVATE ${OVIDO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()

# ovido_tool(NAME [BENCHMARK] SOURCES... [DEPS ...])
# A developer tool; with BENCHMARK it is built only with the benchmarks.
function(ovido_tool name)
  cmake_parse_arguments(X "BENCHMARK" "" "SOURCES;DEPS" ${ARGN})
  if(X_BENCHMARK)
    add_executable(${name} EXCLUDE_FROM_ALL ${X_SOURCES})
    add_dependencies(benchmarks ${name})
  else()
    add_executable(${name} ${X_SOURCES})
  endif()
  target_compile_options(${name} PRIVATE ${OVIDO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${X_DEPS})
endfunction()

# ovido_libraries(OUT_VAR [DIR])
# Every library target (static, shared or interface) defined in DIR and below, in
# definition order; the README's layout table is checked against this list.
function(ovido_libraries out)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(dir ${ARGV1})
  endif()
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC|SHARED|MODULE|INTERFACE)_LIBRARY$")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    ovido_libraries(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sets an environment variable of the sanitizer's options for every test ctest runs from
# the build folder, pointing it at one suppressions file (a user's own options still apply
# after it), when the build's sanitizers match `sanitizer`.
function(ovido_suppressions_env sanitizer variable file options)
  if(NOT OVIDO_SANITIZE MATCHES "${sanitizer}")
    return()
  endif()
  set(f ${CMAKE_BINARY_DIR}/ovido_${sanitizer}_env.cmake)
  file(WRITE ${f} "set(ENV{${variable}} \"suppressions=${CMAKE_SOURCE_DIR}/cmake/${file}:${options}\$ENV{${variable}}\")\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${f})
endfunction()

# Under LeakSanitizer every test reads one suppressions file (cmake/lsan.supp), which names
# only blocks that system libraries keep in their own caches until exit; our own frames are
# never suppressed. The list of suppressions used is not printed, as the Xvfb scripts read
# the programs' standard error. Called from the top-level folder.
function(ovido_leak_suppressions)
  ovido_suppressions_env(address LSAN_OPTIONS lsan.supp "print_suppressions=0:")
endfunction()

# Under ThreadSanitizer every test reads cmake/tsan.supp, which names only libraries built
# without the sanitizer whose own atomics order the memory they hand between threads (the
# sanitizer cannot see those); our own frames are never suppressed. Called from the
# top-level folder.
function(ovido_race_suppressions)
  ovido_suppressions_env(thread TSAN_OPTIONS tsan.supp "")
endfunction()

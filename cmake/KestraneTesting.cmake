# kestrane_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <label>])
# Builds one GoogleTest executable and registers each of its tests with CTest, labelled "cpp" or the given label
# (the start-up suites are "startup", so that scripts/soak.sh can pick them).
function(kestrane_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;FIRST" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test support headers are included as "support/...".
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    KESTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRANE_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    KESTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # One label only: the discovered tests' properties are written out as separate words, so a list would not survive.
  set(label cpp)
  if(ARG_LABELS)
    set(label ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}")
  # FIRST names the suite's longest tests: CTest starts them before the others (a high COST), so that a parallel run
  # does not end waiting for a long test that a fresh build folder, with no timings of earlier runs, started last.
  # The script runs after the discovered tests' own, which this directory's list of test include files holds first.
  if(ARG_FIRST)
    set(first_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_first.cmake")
    file(WRITE "${first_script}" "set_tests_properties(${ARG_FIRST} PROPERTIES COST 100000)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${first_script}")
  endif()
endfunction()

# kestrane_add_bench(<name> SOURCES <files...> LIBS <targets...> [SMOKE_EXPECT <regex...>])
# Builds one Google Benchmark executable. Measuring runs are made by hand (see bench/README.md); CTest runs each
# program once in smoke mode (bench/smoke_mode.h: one iteration, a small data set) as the test bench.<name>, label
# "bench". The smoke test fails when the program exits with an error, a benchmark reports an error, the result
# table is missing, or its output lacks a line matching each SMOKE_EXPECT regular expression (the summary and
# budget lines that a measuring run is read for; CMake regular expressions, matched anywhere in the output).
function(kestrane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SMOKE_EXPECT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  # Benchmarks that start the real program share the tests' process helpers, which include "support/...".
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench" "${CMAKE_SOURCE_DIR}/tests")
  if(KESTRANE_BUILD_TESTS)
    set(expect_args "")
    set(index 0)
    foreach(pattern IN LISTS ARG_SMOKE_EXPECT)
      list(APPEND expect_args "-DEXPECT_${index}=${pattern}")
      math(EXPR index "${index} + 1")
    endforeach()
    add_test(NAME bench.${name}
      COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${name}>" "-DEXPECT_COUNT=${index}" ${expect_args}
              -P "${CMAKE_SOURCE_DIR}/cmake/RunBenchSmoke.cmake")
    set_tests_properties(bench.${name} PROPERTIES LABELS "bench" TIMEOUT 600)
  endif()
endfunction()

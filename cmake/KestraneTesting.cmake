# kestrane_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers each of its tests with CTest.
function(kestrane_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KESTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRANE_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    KESTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "cpp")
endfunction()

# kestrane_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# Builds one Google Benchmark executable; benchmarks are run by hand (see bench/README.md), never by CTest.
function(kestrane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

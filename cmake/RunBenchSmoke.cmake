# Runs one benchmark program in smoke mode and checks its output (see kestrane_add_bench).
#   cmake -DPROGRAM=<bench executable> -DEXPECT_COUNT=<n> -DEXPECT_0=<regex> ... -P RunBenchSmoke.cmake
set(ENV{KESTRANE_BENCH_SMOKE} 1)
execute_process(
  COMMAND "${PROGRAM}" --benchmark_min_time=0.01 --benchmark_color=false
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
# The program's own output first, so that a failure below can be read against it.
message("${out}")
if(err)
  message("${err}")
endif()

set(failures "")
if(NOT status EQUAL 0)
  list(APPEND failures "the program ended with '${status}'")
endif()
if(NOT out MATCHES "\nBenchmark +Time +CPU +Iterations")
  list(APPEND failures "no result table")
endif()
if(out MATCHES "ERROR OCCURRED: '([^\n]*)'")
  list(APPEND failures "a benchmark reported an error: ${CMAKE_MATCH_1}")
endif()
if(NOT EXPECT_COUNT)
  set(EXPECT_COUNT 0)
endif()
if(EXPECT_COUNT GREATER 0)
  math(EXPR last "${EXPECT_COUNT} - 1")
  foreach(index RANGE ${last})
    if(NOT out MATCHES "${EXPECT_${index}}")
      list(APPEND failures "no line matching '${EXPECT_${index}}'")
    endif()
  endforeach()
endif()

if(failures)
  # One unwrapped line each, so that a summary that keeps single lines keeps every failure.
  foreach(failure IN LISTS failures)
    message("bench smoke check failed: ${failure}")
  endforeach()
  list(JOIN failures "; " text)
  message(FATAL_ERROR "bench smoke run failed: ${text}")
endif()

# Sanitizer builds and the warning policy of this project's own code.
#
# KESTRANE_SANITIZE picks one instrumented variant per build folder (CMakePresets.json has one preset each):
#   address  AddressSanitizer + UndefinedBehaviorSanitizer; the first report of either ends the process
#            (-fno-sanitize-recover=all, halt_on_error=1 in the test presets' environment);
#   thread   ThreadSanitizer.
# A sanitizer build holds the C++ unit and integration suites and the program that the start-up tests launch. The
# window tests (GTK/WebKit under Xvfb), the browser tests and the benchmarks are left to the normal build; the
# front-end is taken from KESTRANE_FRONTEND_DIST when given (a front-end built by another build folder), so npm
# does not run again. The debug lock-order checks stay on: TSan sees races, the lock-order check sees inversions
# that no run happened to interleave.
set(KESTRANE_SANITIZE "" CACHE STRING "Instrumented build: empty (none), address (ASan + UBSan) or thread (TSan)")
set_property(CACHE KESTRANE_SANITIZE PROPERTY STRINGS "" address thread)
option(KESTRANE_WERROR "Compiler warnings in this project's own code are errors (the test command's builds)" OFF)

if(KESTRANE_WERROR)
  # Imported targets' headers are system headers, so this reaches only the project's own sources.
  add_compile_options(-Werror)
endif()

if(KESTRANE_SANITIZE STREQUAL "address")
  set(kestrane_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Bounds and precondition checks of the standard containers, without changing their layout.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
elseif(KESTRANE_SANITIZE STREQUAL "thread")
  set(kestrane_sanitizer_flags -fsanitize=thread -fno-omit-frame-pointer)
  # The TSan test preset leaves out the login-flood suite: hundreds of Argon2 verifications under TSan take longer
  # than the bridge lets a connection wait. The start-up, bridge and headless-door suites, which launch the program
  # and stop it with SIGTERM, do run under TSan.
  # It also leaves out the four tests of the largest inputs (a 64 MiB export, the two million-cell workbooks, a week
  # of cycles through one flush): each works through its data on one thread, which is all TSan could watch there,
  # and together they took more than a third of the whole TSan stage (283 s for the export alone on a busy
  # machine). Their threads' hand-offs are the same as in the smaller tests of the same commands, which do run under
  # TSan, and the four run under ASan + UBSan with everything they assert.
  # Boost.Asio's scheduler (a header library, compiled into our objects) uses std::atomic_thread_fence, which GCC
  # warns TSan does not model; the warning is about the library's code, not ours, and -Werror would stop the build.
  add_compile_options(-Wno-tsan)
elseif(NOT KESTRANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTRANE_SANITIZE must be empty, address or thread, not '${KESTRANE_SANITIZE}'")
endif()

if(KESTRANE_SANITIZE)
  add_compile_options(${kestrane_sanitizer_flags})
  add_link_options(${kestrane_sanitizer_flags})
  # Instrumented code at -O0 makes the suites several times slower than they need to be; -O1 keeps the stacks
  # readable and the reports exact.
  add_compile_options(-O1)
  # Line tables are all a report needs to name files and lines; full debug information made each instrumented test
  # program several hundred megabytes and the three build folders together outgrew a CI machine's disk.
  add_compile_options(-g1)
  # GCC 12 reports maybe-uninitialized values inside libstdc++'s std::function and std::regex once the code is
  # instrumented (its manual warns that sanitizers cause such false positives); the normal build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  set(KESTRANE_BUILD_BENCH OFF CACHE BOOL "Benchmarks are not built in a sanitizer build" FORCE)
  # The test presets send every report, also those of child processes, to files here (log_path); scripts/test.sh
  # fails the stage when any is left. The sanitizers do not create the folder themselves.
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/sanitizer-reports")
endif()

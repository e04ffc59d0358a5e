#!/usr/bin/env bash
# The README's test command (CI runs it through .ci/run). Installs what is missing, then runs five stages, each
# timed:
#   normal   a Debug build with line tables only (lock-order checks on, warnings are errors) and the tests that only
#            a plain build runs: the front-end, browser and window suites and one smoke run of each benchmark;
#   asan     the C++ unit and integration suites under AddressSanitizer + UndefinedBehaviorSanitizer (preset asan,
#            build/asan);
#   tsan     the C++ suites under ThreadSanitizer (preset tsan, build/tsan);
#   release  the program's changed sources compiled with the Release flags, warnings as errors
#            (build/release-check);
#   tidy     clang-tidy (19) with the checks of .clang-tidy over the changed sources of src/.
# The normal and sanitizer builds compile in unity batches (KESTRANE_UNITY_BUILD); the release stage's folder does
# not, and its per-file compile commands are clang-tidy's database.
# "Changed" is since the commit that .ci/last-landed names: the changed sources, and for a changed header that none
# of them includes, one source that does (scripts/changed_sources.py); without that commit every source is taken.
# Every stage runs even when an earlier one failed. A sanitizer stage fails on any report, also one written by a
# child process (the program that the start-up tests launch): ASan, LeakSanitizer and TSan reports land in
# build/<preset>/sanitizer-reports/, UBSan's on standard error; all are printed here. The last lines are a table of
# the stages and their times, then one line "total: N passed, N failed" over all of them; the exit status is
# non-zero when anything failed.
#
# Arguments go to the normal stage's ctest (for example -R <regex>). KESTRANE_TEST_STAGES picks stages
# (default "normal asan tsan release tidy").
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
stages=${KESTRANE_TEST_STAGES:-normal asan tsan release tidy}
logs="$here/build/test-logs"

"$here/scripts/install-deps.sh" || exit 1
mkdir -p "$logs"

total_passed=0
total_failed=0
total_skipped=0
summary=()
# Short lines about each failure, printed again just above the summary so that the end of the output alone tells
# what failed (CI keeps only the tail of a long run). Each stage collects its own in stage_digest; the stages' lines
# are printed last stage first, so the normal stage's failures stand right above the summary.
digest=()
stage_digest=()

fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# record <stage> <build seconds> <test seconds> <passed> <failed> <skipped> <note>
record() {
  total_passed=$((total_passed + $4))
  total_failed=$((total_failed + $5))
  total_skipped=$((total_skipped + $6))
  local result=ok
  if (($5 > 0)); then result=FAILED; fi
  summary+=("$(printf '%-7s build %-8s tests %-8s %-6s %s passed, %s failed, %s skipped%s' "$1" "$(fmt_time "$2")" \
    "$(fmt_time "$3")" "$result" "$4" "$5" "$6" "${7:+ ($7)}")")
}

# Reads CTest's closing lines from a log into passed/failed/skipped.
ctest_counts() {
  local log=$1 line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z $line ]]; then
    passed=0 failed=1 skipped=0
    return
  fi
  local out_of not_passed
  not_passed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  out_of=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$log")
  failed=$not_passed
  passed=$((out_of - not_passed - skipped))
}

# Adds CTest's list of failed tests in <log> to the digest.
failed_tests() {
  local line
  local number
  while IFS= read -r line; do
    stage_digest+=("$1 failed:$line")
    # A few telling lines of that test's own output (CTest prints it under the test's result line).
    number=$(sed -E 's/^[[:space:]]*([0-9]+) - .*/\1/' <<<"$line")
    while IFS= read -r detail; do stage_digest+=("  ${detail:0:300}"); done < <(awk -v n="$number" '
      $0 ~ ("Test +#" n ": ") && /Failed|Timeout|Exception|Not Run/ { inside = 1; next }
      inside && (/^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#/) { inside = 0 }
      inside' "$2" | grep -E 'Failure|failed|ERROR|[Ee]rror:|Expected|Which is|Value of|Actual|timed out|[Tt]imeout|terminate|what\(\)|!==|\.e2e\.mjs:[0-9]+:[0-9]+\)' | head -n 8)
  done < <(sed -n '/tests FAILED:/,$p' "$2" | grep -E '^[[:space:]]+[0-9]+ - ' | head -n 20)
}

# Prints every sanitizer report in <dir> and sets reports to their number. UBSan in the ASan runtime ignores
# log_path: its reports (which end the process) are counted from the tests' full output in CTest's log.
sanitizer_reports() {
  local dir=$1 file ubsan
  reports=0
  ubsan=$(grep -cE ': runtime error: ' "$2" 2>/dev/null)
  if ((ubsan > 0)); then
    reports=$((reports + ubsan))
    echo "==== UBSan reports (from ${2#"$here"/})"
    grep -E -A8 ': runtime error: ' "$2" | head -n 80
  fi
  for file in "$dir"/*; do
    [[ -f $file ]] || continue
    reports=$((reports + 1))
    echo "==== sanitizer report ${file#"$here"/}"
    head -n 80 "$file"
    stage_digest+=("report ${file#"$here"/}: $(grep -m1 -E 'ERROR: |WARNING: ThreadSanitizer' "$file")")
    stage_digest+=("  $(grep -m1 -E '^SUMMARY: ' "$file")")
    while IFS= read -r frame; do stage_digest+=("  $frame"); done < <(grep -m6 -E '^ +#[0-9]+ ' "$file")
  done
}

# Adds the first compiler or linker errors of a failed build's log <log> to the digest.
build_errors() {
  local line
  while IFS= read -r line; do stage_digest+=("$1 build: ${line:0:300}"); done < <(grep -m4 -E 'error:|FAILED:|No space left' "$2")
}

run_normal() {
  local start build_s test_s log="$logs/normal.log"
  start=$SECONDS
  echo "==== normal: build (build/test)"
  # Line tables only (-g1): all a failing test's backtrace needs, and full debug information made every object and
  # test program several times larger and slower to write and link. The C++ suites are not built here: the two
  # sanitizer stages build and run them (tests/CMakeLists.txt, KESTRANE_CPP_SUITES).
  if ! cmake -S "$here" -B "$here/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_BUILD_TESTS=ON \
    -DKESTRANE_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKESTRANE_CPP_SUITES=OFF \
    -DKESTRANE_UNITY_BUILD=ON >/dev/null || ! cmake --build "$here/build/test" 2>&1 | tee "$logs/normal-build.log"; then
    build_errors normal "$logs/normal-build.log"
    record normal $((SECONDS - start)) 0 0 1 0 "build failed"
    return
  fi
  build_s=$((SECONDS - start))
  start=$SECONDS
  echo "==== normal: tests"
  (cd "$here/build/test" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") | tee "$log"
  test_s=$((SECONDS - start))
  ctest_counts "$log"
  failed_tests normal "$log"
  record normal "$build_s" "$test_s" "$passed" "$failed" "$skipped"
}

# run_sanitizer <preset>
run_sanitizer() {
  local preset=$1 start build_s test_s log="$logs/$1.log" reports_dir="$here/build/$1/sanitizer-reports"
  local extra=()
  # The front-end built by the normal stage is embedded as it is, so npm does not run again.
  if [[ -f $here/build/test/frontend/frontend.stamp ]]; then
    extra+=(-DKESTRANE_FRONTEND_DIST="$here/build/test/frontend/dist")
  fi
  start=$SECONDS
  echo "==== $preset: build (build/$preset)"
  if ! (cd "$here" && cmake --preset "$preset" -DKESTRANE_WERROR=ON -DKESTRANE_UNITY_BUILD=ON "${extra[@]}" >/dev/null &&
    cmake --build --preset "$preset" 2>&1 | tee "$logs/$preset-build.log"); then
    build_errors "$preset" "$logs/$preset-build.log"
    record "$preset" $((SECONDS - start)) 0 0 1 0 "build failed"
    return
  fi
  build_s=$((SECONDS - start))
  start=$SECONDS
  echo "==== $preset: tests"
  rm -rf "$reports_dir"
  mkdir -p "$reports_dir"
  (cd "$here" && ctest --preset "$preset" -j "$jobs") | tee "$log"
  test_s=$((SECONDS - start))
  ctest_counts "$log"
  failed_tests "$preset" "$log"
  sanitizer_reports "$reports_dir" "$here/build/$preset/Testing/Temporary/LastTest.log"
  local note=""
  if ((reports > 0)); then
    failed=$((failed + reports))
    note="$reports sanitizer reports in build/$preset/sanitizer-reports"
  fi
  record "$preset" "$build_s" "$test_s" "$passed" "$failed" "$skipped" "$note"
}

# The Release folder of the program's sources without unity batches (build/release-check): the release stage
# compiles its changed sources, and its per-file compile commands are clang-tidy's database. Configured once.
release_check_configured=""
configure_release_check() {
  local build="$here/build/release-check" extra=()
  [[ -n $release_check_configured ]] && return "$release_check_configured"
  if [[ -f $here/build/test/frontend/frontend.stamp ]]; then
    extra+=(-DKESTRANE_FRONTEND_DIST="$here/build/test/frontend/dist")
  fi
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF \
    -DKESTRANE_BUILD_BENCH=OFF -DKESTRANE_WERROR=ON -DKESTRANE_UNITY_BUILD=OFF "${extra[@]}" >"$logs/release-configure.log" 2>&1
  release_check_configured=$?
  return "$release_check_configured"
}

# The program's sources that a change reaches, compiled with the Release flags and warnings as errors: the
# optimiser sees uninitialised reads and overflows that the Debug build cannot. The test programs and benchmarks are
# not built here (the normal stage built and ran them).
run_release() {
  local start build="$here/build/release-check" objects=() log="$logs/release-build.log"
  start=$SECONDS
  echo "==== release: Release compile of the changed sources (build/release-check)"
  if ! configure_release_check; then
    cp "$logs/release-configure.log" "$log"
    build_errors release "$log"
    record release $((SECONDS - start)) 0 0 1 0 "configure failed"
    return
  fi
  : >"$log"
  mapfile -t objects < <(python3 "$here/scripts/changed_sources.py" "$here" "$build" --objects-in "$build")
  if ((${#objects[@]} == 0)); then
    record release $((SECONDS - start)) 0 1 0 0 "no source to compile"
    return
  fi
  if ! ninja -C "$build" "${objects[@]}" >>"$log" 2>&1; then
    grep -E -A6 'error:|warning:' "$log" | head -n 60
    build_errors release "$log"
    record release $((SECONDS - start)) 0 0 1 0 "build failed, full log build/test-logs/release-build.log"
    return
  fi
  record release $((SECONDS - start)) 0 1 0 0 "${#objects[@]} sources"
}

run_tidy() {
  local start line log="$logs/tidy.log" database="$here/build/release-check" files=() patterns=() file
  start=$SECONDS
  echo "==== tidy: clang-tidy over src/"
  if ! configure_release_check; then
    record tidy 0 0 0 1 0 "build/release-check did not configure: $logs/release-configure.log"
    return
  fi
  # The sources changed since .ci/last-landed and one source for each changed header they do not include (all of
  # src/ without a base): a source takes clang-tidy half a minute or more, and all of them would not fit a small
  # machine's time.
  mapfile -t files < <(python3 "$here/scripts/changed_sources.py" "$here" "$database")
  if ((${#files[@]} == 0)); then
    record tidy 0 $((SECONDS - start)) 1 0 0 "no source to check"
    return
  fi
  for file in "${files[@]}"; do patterns+=("^$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$file")\$"); done
  # The one generated header (version.h) is written when the folder is configured. The compile commands are GCC's
  # (Release flags), with warning flags that clang does not know.
  if run-clang-tidy-19 -p "$database" -j "$jobs" -quiet -header-filter="^$here/src/" \
    -extra-arg=-Wno-unknown-warning-option "${patterns[@]}" >"$log" 2>&1; then
    grep -E 'warning:|error:' "$log" || true
    record tidy 0 $((SECONDS - start)) 1 0 0 "${#files[@]} sources"
  else
    grep -E -A6 'warning:|error:' "$log" | grep -vE '^Suppressed|^Use -header-filter' | head -n 400
    local findings
    findings=$(grep -cE '(warning|error):' "$log")
    while IFS= read -r line; do stage_digest+=("tidy: $line"); done < <(grep -E '(warning|error):' "$log" | sort -u | head -n 4)
    record tidy 0 $((SECONDS - start)) 0 1 0 "$findings diagnostics, full log build/test-logs/tidy.log"
  fi
}

begin=$SECONDS
for stage in $stages; do
  stage_digest=()
  case $stage in
    normal) run_normal "$@" ;;
    asan | tsan) run_sanitizer "$stage" ;;
    release) run_release ;;
    tidy) run_tidy ;;
    *)
      echo "unknown stage '$stage' (normal, asan, tsan, release, tidy)" >&2
      record "$stage" 0 0 0 1 0 "unknown stage"
      ;;
  esac
  digest=("${stage_digest[@]}" "${digest[@]}")
done

if ((${#digest[@]} > 0)); then
  echo
  echo "==== failures in brief"
  printf '%s\n' "${digest[@]}"
fi
echo
echo "==== summary (whole run $(fmt_time $((SECONDS - begin))))"
printf '%s\n' "${summary[@]}"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
((total_failed == 0))

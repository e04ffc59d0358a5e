#!/usr/bin/env bash
# Finds tests that fail only under load: runs the chosen CTest tests several times while stress-ng keeps every core
# busy, then prints per test how many runs passed, its slowest time and the first line that tells why it failed.
#
#   scripts/soak.sh [ctest selection args] [--runs N]
#
# The selection args go to ctest as they are (-R <regex>, -L <label>, -E <regex>, ...); without any, every test
# runs. N is 5 by default. The tests run from the normal test build (build/test, built first as scripts/test.sh's
# normal stage builds it), as many at a time as there are cores. KESTRANE_SOAK_BUILD names another build folder
# (already configured and built); KESTRANE_SOAK_JOBS sets how many tests run at a time. Each run's full output is
# kept in build/soak-logs/run-<k>.log. The exit status is non-zero when any run of any test failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=5
select=()
while (($#)); do
  case $1 in
    --runs)
      runs=${2:?--runs needs a number}
      shift 2
      ;;
    --runs=*)
      runs=${1#--runs=}
      shift
      ;;
    *)
      select+=("$1")
      shift
      ;;
  esac
done
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "soak: --runs wants a positive number, not '$runs'" >&2
  exit 2
fi
jobs=${KESTRANE_SOAK_JOBS:-$(nproc)}
logs="$here/build/soak-logs"

"$here/scripts/install-deps.sh" || exit 1
build=${KESTRANE_SOAK_BUILD:-}
if [[ -z $build ]]; then
  build="$here/build/test"
  mkdir -p "$here/build"
  echo "==== soak: build ($build)"
  # The flags of scripts/test.sh's normal stage, so that neither recompiles everything after the other, with the
  # C++ suites (which that stage leaves to the sanitizer stages) built as well.
  if ! cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_BUILD_TESTS=ON \
    -DKESTRANE_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKESTRANE_CPP_SUITES=ON \
    -DKESTRANE_UNITY_BUILD=ON >/dev/null || ! cmake --build "$build" >"$logs.build.log" 2>&1; then
    grep -m8 -E 'error:|FAILED:' "$logs.build.log" >&2
    echo "soak: the build failed, see $logs.build.log" >&2
    exit 1
  fi
fi
rm -rf "$logs"
mkdir -p "$logs"

# Every core busy for as long as the runs last; the stressors run at the lowest priority would leave the tests the
# machine, so they keep the default one.
stress-ng --cpu 0 --cpu-method all --timeout 0 --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null; wait "$stress_pid" 2>/dev/null' EXIT

begin=$SECONDS
for ((k = 1; k <= runs; k++)); do
  start=$SECONDS
  (cd "$build" && ctest --timeout 600 -j "$jobs" --output-on-failure --output-junit "$logs/run-$k.xml" \
    "${select[@]}") >"$logs/run-$k.log" 2>&1
  echo "run $k of $runs: $(grep -E '^[0-9]+% tests passed' "$logs/run-$k.log" || echo 'no result line') ($((SECONDS - start)) s)"
done
kill "$stress_pid" 2>/dev/null
wait "$stress_pid" 2>/dev/null
trap - EXIT

echo
echo "==== soak: $runs runs under stress-ng on $(nproc) cores, $jobs tests at a time, $((SECONDS - begin)) s in all"
python3 - "$logs" "$runs" <<'EOF'
import glob, os, re, sys
import xml.etree.ElementTree as ET

logs, runs = sys.argv[1], int(sys.argv[2])
# The lines that say why a test failed: a GoogleTest or node assertion, a time-out, a sanitizer or a crash.
telling = re.compile(r"Failure|failed|Error|error:|Expected|Which is|Actual|timed out|Timeout|terminate|what\(\)|"
                     r"!==|\.e2e\.mjs:\d+:\d+\)|Assertion|Traceback|Segmentation|Aborted")
tests = {}
for k in range(1, runs + 1):
    path = os.path.join(logs, f"run-{k}.xml")
    if not os.path.exists(path):
        continue
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        entry = tests.setdefault(name, {"passed": 0, "runs": 0, "slowest": 0.0, "first": ""})
        entry["runs"] += 1
        entry["slowest"] = max(entry["slowest"], float(case.get("time") or 0))
        status = case.get("status", "")
        if status == "run":
            entry["passed"] += 1
        elif status == "notrun" and case.find("skipped") is not None:
            entry["passed"] += 1  # skipped by the test itself (status 77): not a failure of the run
        elif not entry["first"]:
            out = case.findtext("system-out") or ""
            lines = [l.strip() for l in out.splitlines() if telling.search(l) and "failureType" not in l]
            failure = case.find("failure")
            fallback = failure.get("message", status) if failure is not None else status
            entry["first"] = f"run {k}: " + (lines[0] if lines else fallback)[:240]

width = max([len(n) for n in tests] + [4])
print(f"{'test':<{width}}  passed  slowest  first failing line")
failed = 0
for name in sorted(tests, key=lambda n: (tests[n]["passed"] == runs, n)):
    e = tests[name]
    if e["passed"] < runs:
        failed += 1
    print(f"{name:<{width}}  {e['passed']:>2}/{runs:<3}  {e['slowest']:>6.1f}s  {e['first']}")
print(f"{len(tests)} tests, {failed} failed at least once")
sys.exit(1 if failed or not tests else 0)
EOF

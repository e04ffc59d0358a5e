#!/usr/bin/env bash
# Installs what is missing, builds everything (debug build with the lock-order checks) and runs every test suite
# through CTest. CTest's summary is the last thing printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_BUILD_TESTS=ON >/dev/null
cmake --build "$here/build/test"
cd "$here/build/test"
exec ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"

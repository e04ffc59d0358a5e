#!/usr/bin/env bash
# Installs what is missing, builds the release binary and starts QVX RF with the given arguments. Everything the
# set-up and the build print goes to standard error, so that standard output is the program's own: headless, its
# first line is the launch URL (`scripts/run.sh --headless | head -n 1`).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
{
  "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$here/build/release" --target kestrane
} >&2
exec "$here/build/release/src/app/kestrane" "$@"

#!/usr/bin/env bash
# Sets up, configures and builds into BUILD_DIR (default: build), for the
# Python 3 interpreter VORK_PYTHON3 (default: /usr/bin/python3).  Further
# arguments go to cmake's configure step.
#
#   scripts/build.sh [-DOPTION=VALUE ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"
cmake -S "$root" -B "$build" -DPython3_EXECUTABLE="${VORK_PYTHON3:-/usr/bin/python3}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >/dev/null

#!/usr/bin/env bash
# Sets up, configures and builds into BUILD_DIR (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"
cmake -S "$root" -B "$build" -DPython3_EXECUTABLE="${VORK_PYTHON3:-/usr/bin/python3}" >/dev/null
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >/dev/null

#!/usr/bin/env bash
# Builds, then prints the benchmark table (a few minutes; --quick for less).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
exec "${VORK_PYTHON3:-/usr/bin/python3}" "$root/bench/bench.py" "$build" "$@"

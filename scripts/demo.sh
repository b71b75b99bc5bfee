#!/usr/bin/env bash
# The main job: build, then print what load returns for the example file,
# through vork-check in the pinned Python 3 (VORK_PYTHON3 overrides it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$root"
exec "$build/python3/vork-check" --indent 2 examples/demo.vork

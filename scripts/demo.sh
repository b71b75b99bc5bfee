#!/usr/bin/env bash
# The main job: build, then show what the module makes of the example file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
"$build/vork-tokens" "$root/examples/demo.vork"

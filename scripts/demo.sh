#!/usr/bin/env bash
# The main job: build, then print what load returns for the example file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$root"
"$root/scripts/python2.sh" -c '
import imp, pprint, sys
module = imp.load_dynamic("vork_parser64", sys.argv[1])
pprint.pprint(module.load(sys.argv[2]))
' "$build/vork_parser64.so" examples/demo.vork

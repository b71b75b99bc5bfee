#!/usr/bin/env bash
# Packages the VS Code extension into a .vsix, offline: the grammar, the
# language configuration and the licence are copied in from editors/ and the
# project's root, the extension and its client library are bundled into one
# script by esbuild, and vsce packs what .vscodeignore lets through.  A
# warning from vsce fails the packaging.
#   package_vscode.sh OUT.vsix
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
ext=$here/vscode
mkdir -p "$ext/syntaxes" "$ext/dist"
cp "$here/vork.tmLanguage.json" "$ext/syntaxes/"
cp "$here/language-configuration.json" "$ext/"
cp "$here/../LICENSE" "$ext/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$here/node_modules/.bin/esbuild" "$ext/extension.js" --bundle --platform=node --format=cjs \
    --target=node16 --external:vscode --minify --log-level=warning \
    --outfile="$ext/dist/extension.js" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
if [ -s "$log" ]; then cat "$log" >&2; exit 1; fi
cd "$ext"
"$here/node_modules/.bin/vsce" package --no-dependencies --no-update-package-json \
    -o "$out" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
if grep -qi "warning" "$log"; then
    cat "$log" >&2
    echo "package_vscode.sh: vsce warned; the package is not made" >&2
    rm -f "$out"
    exit 1
fi

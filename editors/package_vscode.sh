#!/usr/bin/env bash
# Packages the VS Code extension into a .vsix, offline: the grammar, the
# language configuration and the licence are copied in from editors/ and the
# project's root, then vsce packs what the extension holds.
#   package_vscode.sh OUT.vsix
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
ext=$here/vscode
mkdir -p "$ext/syntaxes"
cp "$here/vork.tmLanguage.json" "$ext/syntaxes/"
cp "$here/language-configuration.json" "$ext/"
cp "$here/../LICENSE" "$ext/"
cd "$ext"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$here/node_modules/.bin/vsce" package --allow-missing-repository --no-update-package-json \
    -o "$out" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

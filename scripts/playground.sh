#!/bin/bash
# Builds the playground: the engine compiled to WebAssembly (Debian's
# emscripten) beside the ANTLR 2.7.7 runtime built from Debian's antlr
# source package, into $PLAYGROUND_DIR (default build-playground).
#   scripts/playground.sh          build
#   scripts/playground.sh serve    build, then serve the site on localhost:8000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${PLAYGROUND_DIR:-$root/build-playground}
build=${BUILD_DIR:-$root/build}
mkdir -p "$out"

# setup installs emscripten; the host build makes the lexer and parser from
# the grammars.
"$root/scripts/build.sh" >/dev/null

# The runtime's sources, from the signed archive: apt checks each file
# against the release's checksums.  Its own lists, not the system's.
antlr=$out/antlr
if [ ! -d "$antlr/src/lib/cpp" ]; then
    apt=$out/apt
    mkdir -p "$apt/lists/partial" "$apt/cache" "$antlr"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
        "http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
    options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
             -o APT::Sandbox::User=root)
    apt-get "${options[@]}" update >/dev/null
    (cd "$antlr" && apt-get "${options[@]}" source --download-only antlr=2.7.7+dfsg-12 >/dev/null)
    mkdir -p "$antlr/src"
    tar xzf "$antlr"/antlr_2.7.7+dfsg.orig.tar.gz -C "$antlr/src" --strip-components=1
fi

# Debian's emscripten reads its JavaScript tools' modules from Debian's node
# packages, which another Node.js does not look in.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
emcmake cmake -S "$root/playground" -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release \
    -DVORK_GENERATED="$build/generated" -DVORK_ANTLR_SOURCE="$antlr/src" >/dev/null
cmake --build "$out/wasm" -j"$(nproc)" -- --no-print-directory >/dev/null

# The page: its script bundled with the engine (whose module is inside its
# script) and the page's data, so that it runs from file:// as from a host.
site=$out/site gen=$out/gen
rm -rf "$site"
mkdir -p "$site" "$gen"
cp "$out/wasm/vork_engine.js" "$gen/engine.txt"
PYTHONPATH=$build/python3 "${VORK_PYTHON3:-/usr/bin/python3}" "$root/playground/page_data.py" \
    >"$gen/data.js"
"$root/playground/node_modules/.bin/esbuild" "$root/playground/main.js" --bundle --minify \
    --format=iife --target=chrome100 --outfile="$site/main.js" --loader:.txt=text \
    --alias:vork-engine-source="$gen/engine.txt" --alias:vork-page-data="$gen/data.js" \
    --log-level=warning
cp "$root/playground/index.html" "$root/playground/style.css" "$site/"
echo "playground: $site"
if [ "${1:-}" = serve ]; then
    cd "$site" && exec /usr/bin/python3 -m http.server 8000 --bind 127.0.0.1
fi

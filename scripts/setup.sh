#!/usr/bin/env bash
# Installs what the build and the tests need, and brings the 32-bit runtime
# and the test locales into the build tree.  Quiet and quick when everything
# is already present.
#
#   scripts/setup.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

packages=(
    cmake make g++ g++-multilib clang clang-format libclang-rt-14-dev
    libantlr-dev antlr default-jre-headless libre2-dev
    googletest libgtest-dev
    python3-dev python3-pytest python3-yaml mypy python3-pyflakes pycodestyle python3-venv python3-dbg
    python3-exceptiongroup python3-tomli python3-hypothesis twine pre-commit git
    neovim vim emacs-nox elpa-eglot python3-pygments python3-jsonschema
    valgrind binutils locales time
    emscripten node-acorn chromium
    libc6-dbg:i386
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

quietly() {
    # Run a command; show its output only when it fails.
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

updated=no
apt_update() {
    if [ "$updated" = no ]; then
        echo "setup: apt-get update" >&2
        quietly $sudo apt-get update
        updated=yes
    fi
}

# The 32-bit runtime and valgrind's view of 32-bit programs come from i386.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi

# Node.js runs the editor tests; a newer one already on the machine is kept.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
        missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt_update
    echo "setup: installing ${missing[*]}" >&2
    quietly $sudo env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The 32-bit runtime cannot be installed beside the 64-bit one: unpack the
# package into the build tree instead.
antlr32=$build/i386-antlr
if [ ! -f "$antlr32/usr/lib/libantlr-pic.a" ]; then
    download=$(mktemp -d)
    chmod 755 "$download"
    if ! (cd "$download" && apt-get download libantlr-dev:i386 >/dev/null 2>&1); then
        apt_update
        (cd "$download" && quietly apt-get download libantlr-dev:i386)
    fi
    mkdir -p "$antlr32"
    dpkg -x "$download"/libantlr-dev_*_i386.deb "$antlr32"
    rm -rf "$download"
    echo "setup: 32-bit runtime unpacked into $antlr32" >&2
fi

# Locales whose letter folding differs from plain ASCII, for the tests.
locales=$build/locales
for wanted in tr_TR:ISO-8859-9 de_DE:ISO-8859-1; do
    name=${wanted%%:*}.${wanted##*:}
    if [ ! -f "$locales/$name/LC_CTYPE" ]; then
        mkdir -p "$locales"
        # localedef warns about details of some sources; the result is usable.
        localedef -i "${wanted%%:*}" -f "${wanted##*:}" "$locales/$name" >/dev/null 2>&1 || true
        [ -f "$locales/$name/LC_CTYPE" ] || { echo "setup: cannot build locale $name" >&2; exit 1; }
    fi
done

# The editor tests' and the playground's npm packages, pinned by their
# lockfiles; installed again only when a lockfile changed.
for dir in "$root/editors" "$root/editors/vscode" "$root/playground"; do
    stamp=$dir/node_modules/.package-lock.json
    if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
        echo "setup: npm ci in ${dir#$root/}" >&2
        (cd "$dir" && quietly npm ci --no-audit --no-fund)
    fi
done

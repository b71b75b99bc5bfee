#!/usr/bin/env bash
# Runs a script in the machine's CPython 2.7, found through pyenv or PATH;
# with --check, only says whether there is one.
set -euo pipefail
python2=""
if command -v pyenv >/dev/null 2>&1; then
    python2=$(PYENV_VERSION=2.7.18 pyenv which python2.7 2>/dev/null || true)
fi
[ -n "$python2" ] || python2=$(command -v python2.7 || true)
if [ -z "$python2" ]; then
    echo "no CPython 2.7 found: the Python 2 tests need one, and Debian 12 has no package" \
         "for it; install pyenv's (pyenv install 2.7.18) or put a python2.7 on PATH" >&2
    exit 1
fi
[ "${1:-}" != --check ] || exit 0
exec "$python2" -W error "$@"

#!/usr/bin/env bash
# Builds and runs every test: the regular build, then the sanitizer build
# (AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, clang).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

# What setup cannot install: stop before building anything.
"$root/scripts/python2.sh" --check

"$root/scripts/build.sh"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

# Every other CPython 3 on the machine: built and tested, or refused by pip.
"$root/scripts/test_pythons.sh" "$build"

# The Python 3 module for the interpreter's debug build: reference totals and
# allocated blocks stay flat over every path.
# Built as a user would, by naming the interpreter.
pydebug=$build-pydebug
BUILD_DIR=$pydebug VORK_PYTHON3=/usr/bin/python3.11-dbg "$root/scripts/build.sh" \
    -DVORK_BUILD_32=OFF -DVORK_BUILD_TESTS=OFF
PYTHONPATH=$pydebug/python3 /usr/bin/python3.11-dbg -W error "$root/tests/python3/debug_refcounts.py"
# The Python 3 tests under the debug interpreter, beside the sanitizer run.
(
    cd "$pydebug"
    VORK_OTHER_PYTHON=1 VORK_PYTHON3_TREE=$pydebug/python3 LOCPATH=$build/locales \
        /usr/bin/python3.11-dbg -m pytest -q -p no:cacheprovider "$root/tests/python3" \
        >"$pydebug/tests.log" 2>&1
) &
debug_suite=$!

asan=$build-asan
CC=clang CXX=clang++ cmake -S "$root" -B "$asan" -DVORK_SANITIZE=ON \
    -DPython3_EXECUTABLE="${VORK_PYTHON3:-/usr/bin/python3}" \
    -DVORK_ANTLR32_ROOT="$build/i386-antlr" -DVORK_LOCALE_DIR="$build/locales" >/dev/null
cmake --build "$asan" -j "$jobs" -- --no-print-directory >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan" -j "$jobs" --output-on-failure

if wait "$debug_suite"; then
    echo "debug interpreter: $(tail -n 1 "$pydebug/tests.log")"
else
    cat "$pydebug/tests.log" >&2
    echo "debug interpreter: the Python 3 tests FAILED" >&2
    exit 1
fi

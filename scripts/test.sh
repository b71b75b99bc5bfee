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
# The engine in WebAssembly, which the Python tests compare with the module.
"$root/scripts/playground.sh" >/dev/null
export VORK_PLAYGROUND=${PLAYGROUND_DIR:-$root/build-playground}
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

# The Python 3 module built with AddressSanitizer and UBSan, and the tests
# of the module itself (not of the tools around it) run against it: the
# interpreter takes the sanitizer's runtime by LD_PRELOAD, and its objects
# come from malloc, where the sanitizer sees them.  Leaks are left to the
# debug interpreter's counts and to valgrind: the interpreter's own
# allocations that live to its exit would drown them here.
pyasan=$build-py3asan
CC=clang CXX=clang++ cmake -S "$root" -B "$pyasan" -DVORK_BUILD_32=OFF -DVORK_BUILD_TESTS=OFF \
    -DVORK_PGO=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined -shared-libasan" \
    -DPython3_EXECUTABLE="${VORK_PYTHON3:-/usr/bin/python3}" >/dev/null
cmake --build "$pyasan" -j "$jobs" -- --no-print-directory >/dev/null
sanitized_suite() {
    LD_PRELOAD=$(clang -print-file-name=libclang_rt.asan-x86_64.so) PYTHONMALLOC=malloc \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        VORK_SANITIZED=1 VORK_PYTHON3_TREE=$pyasan/python3 LOCPATH=$build/locales \
        "${VORK_PYTHON3:-/usr/bin/python3}" -m pytest -q -p no:cacheprovider "$@"
}
t=$root/tests/python3
(
    cd "$pyasan"
    sanitized_suite "$t/test_module.py" "$t/test_tokens.py" "$t/test_kept_parsers.py" \
        "$t/test_schema.py" "$t/test_writer.py" "$t/test_lint.py" "$t/test_reformat.py" \
        "$t/test_structure.py" "$t/test_render_steps.py" "$t/test_properties.py" \
        "$t/test_tree_json.py" \
        >"$pyasan/tests-1.log" 2>&1
) &
sanitized_1=$!
(
    cd "$pyasan"
    sanitized_suite "$t/test_robustness.py" "$t/test_writer_hostile.py" \
        >"$pyasan/tests-2.log" 2>&1
) &
sanitized_2=$!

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
for part in 1 2; do
    pid=sanitized_$part
    if wait "${!pid}"; then
        echo "sanitized module, part $part: $(tail -n 1 "$pyasan/tests-$part.log")"
    else
        cat "$pyasan/tests-$part.log" >&2
        echo "sanitized module: the Python 3 tests FAILED" >&2
        exit 1
    fi
done

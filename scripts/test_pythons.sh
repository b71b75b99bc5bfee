#!/usr/bin/env bash
# The Python 3 module under every CPython 3 on the machine: Debian's
# /usr/bin/python3 (built and tested by the main build) and pyenv's, when
# present.  Each one that pyproject.toml's requires-python admits gets its own
# build (without the profile-guided step) and the Python 3 tests; pip must
# refuse each one outside the range before building anything.
#
#   scripts/test_pythons.sh BUILD_DIR
#
# An interpreter without pytest runs the same tests under Debian's pytest,
# whose pure-Python packages are linked into BUILD_DIR/pytest-links and put
# on its path (PyPI cannot be reached to install it there).  The pre-commit
# hook's test, which runs in pre-commit's own interpreter, is left to the
# main run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=$(nproc)
floor=$(sed -n 's/^requires-python = ">=\([0-9.]*\)"$/\1/p' "$root/pyproject.toml")
[ -n "$floor" ] || { echo "test_pythons: no requires-python floor in pyproject.toml" >&2; exit 1; }

interpreters=()
pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
shopt -s nullglob
for p in "$pyenv_root"/versions/*/bin/python3; do
    [ -x "$p" ] && interpreters+=("$p")
done
shopt -u nullglob
if [ ${#interpreters[@]} -eq 0 ]; then
    echo "test_pythons: no other CPython 3 found (no pyenv versions in $pyenv_root/versions);" \
         "only the main build's interpreter was tested"
    exit 0
fi
mapfile -t interpreters < <(printf '%s\n' "${interpreters[@]}" | sort -V)

links=$build/pytest-links
mkdir -p "$links"
for m in _pytest pytest pluggy iniconfig py.py packaging attr attrs exceptiongroup tomli \
         hypothesis _hypothesis_ftz_detector.py _hypothesis_pytestplugin.py sortedcontainers \
         jsonschema pyrsistent _pyrsistent_version.py; do
    [ -e "/usr/lib/python3/dist-packages/$m" ] && ln -sfn "/usr/lib/python3/dist-packages/$m" "$links/$m"
done

# tomli, which the package needs before 3.11, for an interpreter that has
# pytest but not tomli.
tomli_links=$build/tomli-links
mkdir -p "$tomli_links"
for m in /usr/lib/python3/dist-packages/tomli /usr/lib/python3/dist-packages/tomli-*.dist-info; do
    [ -e "$m" ] && ln -sfn "$m" "$tomli_links/$(basename "$m")"
done

version_of() { "$1" -c "import sys; print('%d.%d.%d' % sys.version_info[:3])"; }

inside=() outside=()
for p in "${interpreters[@]}"; do
    kind=$("$p" -c "import sys; print(sys.implementation.name, '%d.%d' % sys.version_info[:2])")
    if [ "${kind%% *}" != cpython ]; then
        echo "test_pythons: $p: skipped, not CPython (${kind%% *})"
        continue
    fi
    version=${kind#* }
    if [ "$(printf '%s\n%s\n' "$floor" "$version" | sort -V | head -n 1)" = "$floor" ]; then
        inside+=("$p")
    else
        outside+=("$p")
    fi
done

# Build all in parallel; each build's log is shown only when it fails.
mkdir -p "$build-python"
pids=()
for p in "${inside[@]}"; do
    dir=$build-python/$(version_of "$p")
    (
        cmake -S "$root" -B "$dir" -DPython3_EXECUTABLE="$p" -DVORK_PGO=OFF \
            -DVORK_BUILD_32=OFF -DVORK_BUILD_TESTS=OFF >"$dir.log" 2>&1 &&
            cmake --build "$dir" -j "$jobs" --target vork_parser_py3 \
                -- --no-print-directory >>"$dir.log" 2>&1
    ) &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "test_pythons: the build for ${inside[$i]} failed:" >&2
        cat "$build-python/$(version_of "${inside[$i]}").log" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] || exit 1

# The suites run side by side, a few at a time; results in version order.
run_suite() {
    local p=$1 version=$2 path=""
    "$p" -c "import pytest" 2>/dev/null || path=$links
    "$p" -c "import tomllib" 2>/dev/null || "$p" -c "import tomli" 2>/dev/null ||
        path=${path:+$path:}$tomli_links
    VORK_OTHER_PYTHON=1 VORK_PYTHON3_TREE=$build-python/$version/python3 \
        LOCPATH=$build/locales PYTHONPATH=$path \
        "$p" -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning \
        "$root/tests/python3" >"$build-python/$version.tests" 2>&1
    echo $? >"$build-python/$version.status"
}
at_once=$(( jobs / 4 > 0 ? jobs / 4 : 1 ))
for p in "${inside[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
    run_suite "$p" "$(version_of "$p")" &
done
wait
for p in "${inside[@]}"; do
    version=$(version_of "$p")
    if [ "$(cat "$build-python/$version.status")" != 0 ]; then
        cat "$build-python/$version.tests" >&2
        echo "test_pythons: Python $version ($p): FAILED" >&2
        status=1
    else
        echo "test_pythons: Python $version ($p): $(tail -n 1 "$build-python/$version.tests")"
    fi
done

for p in "${outside[@]}"; do
    version=$(version_of "$p")
    work=$(mktemp -d)
    "$p" -m venv "$work/v" >/dev/null 2>&1 || { echo "test_pythons: no venv for $p" >&2; exit 1; }
    # The build reads pyproject.toml with tomli before 3.11 (Debian's copy
    # here, PyPI being out of reach), which an older pip asks it to before
    # it looks at requires-python.
    if PYTHONPATH=$tomli_links "$work/v/bin/pip" install --no-index --no-build-isolation "$root" \
        >"$work/pip.log" 2>&1; then
        echo "test_pythons: pip installed the package on Python $version, outside >=$floor" >&2
        status=1
    elif ! grep -q "requires a different Python: $version not in '>=$floor'" "$work/pip.log" ||
        grep -q "Build files have been written" "$work/pip.log"; then
        cat "$work/pip.log" >&2
        echo "test_pythons: pip did not refuse Python $version by requires-python" >&2
        status=1
    else
        echo "test_pythons: Python $version ($p): refused by pip: $(grep -o "requires a different Python: [^(]*" "$work/pip.log" | head -n 1)"
    fi
    rm -rf "$work"
done
exit "$status"

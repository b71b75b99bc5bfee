#!/usr/bin/env bash
# The package as a user installs it: pip into a fresh virtual environment,
# one package found there with its tool and stubs (stubtest agrees with
# them), every file listed and removed again; editable installs serve the
# sources live and never share a build folder; pip wheel gives one wheel,
# and twine checks the wheel and the sdist.
#   package_test.sh SOURCE_DIR PYTHON3
set -euo pipefail
source=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # nothing of the source or build tree on the path

"$python" -m venv --system-site-packages v
v/bin/pip install -v --no-index --no-build-isolation "$source" >pip.log 2>&1 ||
    { cat pip.log; exit 1; }
# The metadata comes without a build; the wheel is built once.
builds=$(grep -c "Build files have been written" pip.log || true)
[ "$builds" -eq 1 ] || { echo "pip install configured the build $builds times" >&2; exit 1; }

version=$(sed -n 's/^version = "\(.*\)"/\1/p' "$source/pyproject.toml")
[ "$(v/bin/python -c 'import vork_parser; print(vork_parser.__version__)')" = "$version" ]
[ "$(v/bin/python -c 'import importlib.metadata as m; print(m.version("vork_parser"))')" = "$version" ]
[ "$(v/bin/vork-check --version)" = "vork-check $version" ]
# The tool runs with the environment's interpreter.
head -n 1 v/bin/vork-check | grep -qx "#!$work/v/bin/python[0-9.]*"
v/bin/vork-check --check "$source/examples/demo.vork"

if command -v mypy >/dev/null 2>&1; then
    printf 'import vork_parser\ncount: int = vork_parser.load("x")["game"]["exe"]\n' >misuse.py
    if mypy --no-incremental --cache-dir=/dev/null --python-executable v/bin/python misuse.py \
        >mypy.log; then
        echo "mypy accepted a misuse: the stubs are not found" >&2
        exit 1
    fi
    grep -q 'Incompatible types in assignment' mypy.log
    # What users pass is accepted by the strictest checking: a value from
    # JSON, a schema's bytes.
    printf '%s\n' 'import json' 'from typing import Any, Dict' 'import vork_parser' \
        'value: Dict[str, Any] = json.loads("{}")' 'data: bytes = vork_parser.dumps(value)' \
        'schema = vork_parser.loads_schema(b"[header]")' >uses.py
    mypy --strict --no-incremental --cache-dir=/dev/null --python-executable v/bin/python \
        uses.py >mypy-strict.log || { cat mypy-strict.log; exit 1; }
    # The stubs name only what the package holds at run time.
    v/bin/python -m mypy.stubtest --mypy-config-file "$source/pyproject.toml" \
        --allowlist "$source/tests/python3/stubtest_allowlist.txt" vork_parser \
        >stubtest.log 2>&1 ||
        { cat stubtest.log; exit 1; }
fi
# One package in site-packages, and the tool through -m as well.
top=$(v/bin/python -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
[ "$(ls "$top" | grep -i vork)" = "$(printf 'vork_parser\nvork_parser-%s.dist-info' "$version")" ] ||
    { echo "site-packages holds more than one package:" >&2; ls "$top" >&2; exit 1; }
v/bin/python -m vork_parser.check --check "$source/examples/demo.vork"
# The Pygments lexer, found through its entry point; vork-ls answers.
v/bin/python -c 'from pygments.lexers import get_lexer_for_filename; assert get_lexer_for_filename("x.vork").name == "Vork"'
v/bin/python -m pygments -l vork "$source/examples/demo.vork" | grep -q KEEPER
[ "$(v/bin/vork-ls --version)" = "vork-ls $version" ]

# Every installed file is listed, and uninstalling removes each one.
v/bin/pip show -f vork_parser >show.txt
location=$(sed -n 's/^Location: //p' show.txt)
sed -n '/^Files:/,$p' show.txt | tail -n +2 | sed 's/^ *//' >files.txt
for wanted in 'vork_parser/_vork_parser\..*\.so' 'vork_parser/__init__\.pyi' \
              'vork_parser/py\.typed' 'vork_parser/check\.py' 'bin/vork-check' 'LICENSE'; do
    grep -q "$wanted" files.txt || { echo "pip show lacks $wanted" >&2; cat show.txt; exit 1; }
done
v/bin/pip uninstall -q -y vork_parser
while read -r f; do
    if [ -e "$location/$f" ]; then
        echo "left after uninstall: $f" >&2
        exit 1
    fi
done <files.txt
if v/bin/python -c 'import vork_parser' 2>/dev/null; then
    echo "still importable after uninstall" >&2
    exit 1
fi

# An editable install: the extension is built in the checkout's
# build-editable tree, the Python sources are used where they stand (an edit
# shows at once), and installing again rebuilds it there.
v/bin/pip install -q --no-index --no-build-isolation -e "$source" >editable.log 2>&1 ||
    { cat editable.log; exit 1; }
v/bin/python - "$source" <<'PY'
import sys, vork_parser, vork_parser.check
source = sys.argv[1]
assert vork_parser.__file__ == source + "/python/vork_parser/__init__.py", vork_parser.__file__
assert vork_parser.check.__file__ == source + "/python/vork_parser/check.py"
assert "/build-editable/" in vork_parser._vork_parser.__file__, vork_parser._vork_parser.__file__
PY
v/bin/vork-check --check "$source/examples/demo.vork"
if command -v mypy >/dev/null 2>&1; then
    if mypy --no-incremental --cache-dir=/dev/null --python-executable v/bin/python misuse.py \
        >mypy.log; then
        echo "mypy accepted a misuse in the editable install: the stubs are not found" >&2
        exit 1
    fi
fi
# A second environment of the same interpreter, installed at the same time.
"$python" -m venv --system-site-packages w
v/bin/pip install -q --no-index --no-build-isolation -e "$source" >editable.log 2>&1 &
first=$!
w/bin/pip install -q --no-index --no-build-isolation -e "$source" >editable2.log 2>&1 ||
    { cat editable2.log; exit 1; }
wait "$first" || { cat editable.log; exit 1; }
[ "$(v/bin/python -c 'import vork_parser; print(vork_parser._vork_parser.__file__)')" != \
  "$(w/bin/python -c 'import vork_parser; print(vork_parser._vork_parser.__file__)')" ]
w/bin/vork-check --check "$source/examples/demo.vork"
w/bin/pip uninstall -q -y vork_parser
v/bin/pip uninstall -q -y vork_parser
if find "$source" -name '*.egg-info' -not -path '*/build*' | grep -q .; then
    echo "egg-info left in the checkout" >&2
    exit 1
fi

# One wheel with the package, its stubs and the tool; the wheel and the
# sdist pass twine's check.
v/bin/pip wheel -q --no-index --no-build-isolation -w wheels "$source" >wheel.log 2>&1 ||
    { cat wheel.log; exit 1; }
[ "$(ls wheels | wc -l)" -eq 1 ]
contents=$(v/bin/python -m zipfile -l wheels/*.whl)
for wanted in 'vork_parser/_vork_parser\..*\.so' 'vork_parser/__init__\.pyi' 'vork_parser/py\.typed' \
              'vork_parser/check\.py' 'entry_points\.txt'; do
    grep -q "$wanted" <<<"$contents" || { echo "wheel lacks $wanted" >&2; exit 1; }
done
if grep -v -E '^(vork_parser/|vork_parser-[0-9.]+\.dist-info/|File Name)' <<<"$contents" | grep -q .; then
    echo "the wheel holds more than one package:" >&2
    echo "$contents" >&2
    exit 1
fi
v/bin/python -c "import sys; sys.path.insert(0, '$source/build_backend'); import vork_build; vork_build.build_sdist('wheels')" >/dev/null
twine check --strict wheels/* >twine.log 2>&1 || { cat twine.log; exit 1; }
echo "package test passed"

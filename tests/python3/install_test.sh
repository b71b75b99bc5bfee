#!/usr/bin/env bash
# cmake --install puts the package (the extension, its Python modules and
# inline stubs) and vork-check where the interpreter and type checkers find
# them.
#   install_test.sh BUILD_DIR PYTHON3 PLATLIB
set -euo pipefail
build=$1 python=$2 platlib=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null
site=$root$platlib
ls "$site"/vork_parser/_vork_parser.*.so "$site"/vork_parser/__init__.py \
    "$site"/vork_parser/__init__.pyi "$site"/vork_parser/py.typed "$site"/vork_parser/check.py >/dev/null
[ "$(ls "$site")" = vork_parser ]
tool=$(find "$root" -path '*/bin/vork-check')
[ -x "$tool" ]
demo=$(cd "$(dirname "$0")/../.." && pwd)/examples/demo.vork
PYTHONPATH=$site "$python" "$tool" --check "$demo"

if command -v mypy >/dev/null 2>&1; then
    cat >"$root/use.py" <<'PY'
import vork_parser

value = vork_parser.load("demo.vork")
name: str = value["header"]["name"]
for statement in value["game"]["run"]:
    tag = statement[0]
try:
    vork_parser.loads(b"")
except vork_parser.ParseError as e:
    line: int | None = e.lineno
PY
    cat >"$root/misuse.py" <<'PY'
import vork_parser

count: int = vork_parser.load("demo.vork")["game"]["exe"]
PY
    MYPYPATH= PYTHONPATH=$site mypy --no-incremental --cache-dir=/dev/null \
        --python-executable "$python" "$root/use.py"
    if PYTHONPATH=$site mypy --no-incremental --cache-dir=/dev/null \
        --python-executable "$python" "$root/misuse.py" >/dev/null; then
        echo "mypy accepted a misuse: the stubs are not found" >&2
        exit 1
    fi
fi

#!/usr/bin/env bash
# A module exports its init entries and nothing else, and needs nothing
# beyond the C and C++ runtimes and the interpreter names it declares.
#   check_exports.sh MODULE ABI_HEADER ENTRY...
set -euo pipefail
module=$1 header=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)
defined=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$defined" != "$expected" ]; then
    echo "exported: $defined"
    echo "expected: $expected"
    exit 1
fi
# The interpreter names the seam declares.
python_names=$(grep -oE '\bP[yY][A-Za-z0-9_]*\b' "$header" | sort -u)
status=0
while read -r kind name; do
    case "$name" in
        *@GLIBC_*|*@GLIBCXX_*|*@CXXABI_*|*@GCC_*) continue ;;
        _ITM_*|__gmon_start__|__cxa_finalize*) continue ;;
    esac
    if ! grep -qx "$name" <<<"$python_names"; then
        echo "unexpected undefined symbol: $name ($kind)"
        status=1
    fi
done < <(nm -D --undefined-only "$module" | awk '{print $1, $2}')
exit $status

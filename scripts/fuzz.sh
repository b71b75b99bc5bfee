#!/usr/bin/env bash
# Fuzzes both targets side by side for a time budget (default 600 seconds).
#   scripts/fuzz.sh [SECONDS]
# Crashes and leaks land in build-asan/fuzz/artifacts; add each one to
# fuzz/corpus so that the test command replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
asan=$build-asan
seconds=${1:-600}

"$root/scripts/setup.sh" "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$asan" -DVORK_SANITIZE=ON \
    -DVORK_ANTLR32_ROOT="$build/i386-antlr" -DVORK_LOCALE_DIR="$build/locales" >/dev/null
cmake --build "$asan" -j "$(nproc)" --target fuzz_parse fuzz_creation_failures fuzz_paths fuzz_reformat fuzz_fixes \
    -- --no-print-directory >/dev/null

status=0
pids=()
for target in fuzz_parse fuzz_creation_failures fuzz_paths fuzz_reformat fuzz_fixes; do
    work=$asan/fuzz/work/$target
    artifacts=$asan/fuzz/artifacts/$target/
    mkdir -p "$work" "$artifacts"
    "$asan/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/vork.dict" -artifact_prefix="$artifacts" \
        "$work" "$root/fuzz/corpus" >"$asan/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
done
for target in fuzz_parse fuzz_creation_failures fuzz_paths fuzz_reformat fuzz_fixes; do
    echo "$target: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$asan/fuzz/$target.log" | tail -n 1)"
    grep -E 'ERROR|SUMMARY' "$asan/fuzz/$target.log" || true
done
exit $status

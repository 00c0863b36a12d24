#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz, only what they need) and runs each for
# SECONDS (default 10) from its seed corpus: scripts/fuzz.sh [SECONDS]
# Prints the executions per target; exits non-zero when a target finds a crash, a leak or a
# hang (the input is kept in build-fuzz/findings/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
dir="$root/build-fuzz"
"$root/scripts/setup.sh"

echo "== build $dir"
CC=clang CXX=clang++ VKTM_BUILD_TARGET=fuzz "$root/scripts/build.sh" "$dir" -DVKTM_FUZZ=ON \
    -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g"

# The targets find their components through the fuzz tree's own registry and a quiet link.
unset VKTM_REGISTRY VKTM_SERIAL_MAP VKTM_LINK_TRACE
for v in $(compgen -e | grep -E '^VKTM_COM[0-9]+$' || true); do unset "$v"; done
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp":print_suppressions=0

echo "== fuzz ${seconds}s per target"
mkdir -p "$dir/findings"
failed=()
while read -r target; do
    [ -n "$target" ] || continue
    seeds="$root/fuzz/corpus/$target"
    work="$dir/corpus/$target"
    log="$dir/findings/$target.log"
    mkdir -p "$work"
    # New inputs go to the work corpus; the seeds in the tree stay as they are.
    # A hang is 30 s: above the deadline the Jet reader process gets (20 s).
    if "$dir/bin/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/$target-" "$work" "$seeds" >"$log" 2>&1; then
        status=ok
    else
        status=FINDING
        failed+=("$target")
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf '%-24s %12s executions  %s\n' "$target" "${runs:-?}" "$status"
    if [ "$status" != ok ]; then
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error:|artifact_prefix|Test unit written)' \
            "$log" | head -20 || true
        echo "   (full log: $log)"
    fi
done <"$dir/fuzz_targets.txt"

if [ ${#failed[@]} -gt 0 ]; then
    echo "== findings in: ${failed[*]}"
    exit 1
fi
echo "== no findings"

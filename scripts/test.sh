#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal build and a build
# with AddressSanitizer and UndefinedBehaviorSanitizer that halts on the first error; last, a
# short smoke run of the fuzz targets. The normal build also becomes Debian packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    echo "== build $dir ($(date +%T))"
    "$root/scripts/build.sh" "$dir" "$@"
    echo "== test $dir ($(date +%T))"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

run_suite "$root/build"
# The Debian packages from the same tree: built, checked, installed, run and purged.
"$root/scripts/package.sh" "$root/build"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_suite "$root/build-asan" -DVKTM_SANITIZE=ON
# A few seconds per fuzz target: the targets still build and their seeds still pass.
echo "== fuzz smoke run ($(date +%T))"
"$root/scripts/fuzz.sh" 3
echo "== all tests passed ($(date +%T))"

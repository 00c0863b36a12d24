#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
# VKTM_BUILD_TARGET, when set, builds that target only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
mkdir -p "$dir"
# A new tree uses Ninja; a tree configured earlier keeps its generator.
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)" ${VKTM_BUILD_TARGET:+--target "$VKTM_BUILD_TARGET"} >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
grep -i -E 'warning:' "$dir/build.log" || true

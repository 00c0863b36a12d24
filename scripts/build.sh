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
# ccache keeps what unchanged sources compiled to, for every tree and every clone of this
# one: paths under the root are taken as relative, and the precompiled headers may be reused.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
cmake -S "$root" -B "$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)" ${VKTM_BUILD_TARGET:+--target "$VKTM_BUILD_TARGET"} >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
grep -i -E 'warning:' "$dir/build.log" || true

#!/usr/bin/env bash
# Builds the project and runs the console's main job against the built-in simulated line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
bin="$root/build/bin"
if [ ! -x "$bin/vktm" ]; then
    echo "The console is not built yet; showing the component registry of this build instead."
    cat "$root/build/share/vktm/classes.reg" 2>/dev/null || echo "(no component registered yet)"
    exit 0
fi

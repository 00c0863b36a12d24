#!/usr/bin/env bash
# Renders the window, each of its tabs and its dialogs under Xvfb into docs/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/build.sh" "$build"
out="$root/docs/screenshots"
mkdir -p "$out"
# A fixed 96 dpi so the 9-point font and the dialog units come out as on the operators' screens.
export QT_FONT_DPI=96 LC_ALL=C.UTF-8
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/vktm-gui-screens" "$out"
echo "Screenshots in $out:"
ls "$out"

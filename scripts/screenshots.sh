#!/usr/bin/env bash
# Renders the window, each of its tabs and its dialogs under Xvfb into docs/screenshots/.
# Fails when a picture comes out more than VKTM_SCREENSHOT_TOLERANCE percent (default 10) wider
# or taller, or narrower or shorter, than the one committed: the window changed and the guide's
# picture of it was stale. The new pictures are left in place to be looked at and committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tolerance=${VKTM_SCREENSHOT_TOLERANCE:-10}
"$root/scripts/build.sh" "$build"
out="$root/docs/screenshots"
mkdir -p "$out"

# Width and height from a PNG's header (big-endian words at bytes 16 and 20).
png_size() {
    od -An -tu1 -j16 -N8 | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}
declare -A committed
blob=$(mktemp)
trap 'rm -f "$blob"' EXIT
for f in "$out"/*.png; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    if git -C "$root" cat-file -e "HEAD:docs/screenshots/$name" 2>/dev/null; then
        git -C "$root" show "HEAD:docs/screenshots/$name" >"$blob"
        committed[$name]=$(png_size <"$blob")
    fi
done

# A fixed 96 dpi so the 9-point font and the dialog units come out as on the operators' screens.
export QT_FONT_DPI=96 LC_ALL=C.UTF-8
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/vktm-gui-screens" "$out"
echo "Screenshots in $out:"
ls "$out"

stale=0
for name in "${!committed[@]}"; do
    [ -e "$out/$name" ] || continue
    read -r ow oh <<<"${committed[$name]}"
    read -r nw nh < <(png_size <"$out/$name")
    # Off by more than the tolerance in either dimension.
    if (( (nw - ow) * 100 > tolerance * ow || (ow - nw) * 100 > tolerance * ow ||
          (nh - oh) * 100 > tolerance * oh || (oh - nh) * 100 > tolerance * oh )); then
        echo "$name: ${nw}x${nh} now, ${ow}x${oh} committed: the committed picture is stale" >&2
        stale=1
    fi
done
exit "$stale"

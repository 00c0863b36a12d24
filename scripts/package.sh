#!/usr/bin/env bash
# Builds the Debian packages (vktm, vktm-gui, vktm-sim) into dist/ from an existing build tree
# (default: build), checks them (lintian, desktop entry, AppStream data, manual pages), then
# installs them on this machine, runs the installed programs with a clean environment, and
# purges them again, checking that no file of theirs is left.
#   scripts/package.sh [BUILD_DIR]
# VKTM_PACKAGE_NO_INSTALL=1 skips the install round trip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$root/build}" && pwd)
dist=$root/dist
start=$(date +%s)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
"$root/scripts/setup.sh"

echo "== packages from $dir ($(date +%T))"
[ -f "$dir/CPackConfig.cmake" ] || { echo "no build tree at $dir (scripts/build.sh $dir first)"; exit 1; }
# Brings the tree up to date (a no-op after scripts/build.sh); also makes the manual pages.
cmake --build "$dir" -j "$(nproc)" >"$dir/package-build.log" 2>&1 || { cat "$dir/package-build.log"; exit 1; }
rm -rf "$dist" "$dir/cpack"
cpack --config "$dir/CPackConfig.cmake" -B "$dir/cpack" >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; exit 1; }
mkdir -p "$dist"
cp "$dir"/cpack/*.deb "$dist/"
debs=("$dist"/*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "expected 3 packages, got: ${debs[*]}"; exit 1; }
for deb in "${debs[@]}"; do
    echo "-- $(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Depends Recommends Suggests | sed 's/^/   /'
done

echo "== checks ($(date +%T))"
# Errors fail; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
desktop-file-validate "$root/packaging/vktm-gui.desktop"
appstreamcli validate --no-net "$dir/packaging/org.example.vktm.gui.metainfo.xml"
for page in "$dir"/share/man/man1/*.1; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
    # Example blocks are not filled: each of their lines must fit by itself.
    width=$(MANWIDTH=80 man -l "$page" 2>/dev/null | LC_ALL=C.UTF-8 wc -L)
    [ "$width" -le 80 ] || { echo "$page: a line $width columns wide at MANWIDTH=80"; exit 1; }
done
# In an example block scdoc makes "\\" a backslash and drops a single one (\n became n).
awk '/^```/ { code = !code; next }
     code { line = $0; gsub(/\\\\/, "", line); if (line ~ /\\/) { print FILENAME ":" FNR ": " $0; bad = 1 } }
     END { exit bad }' "$root"/docs/man/*.scd || { echo "a lone backslash in a manual page's example"; exit 1; }
bash -n "$root/packaging/bash-completion/vktm"
echo "lintian, desktop-file-validate, appstreamcli and man: clean"

if [ "${VKTM_PACKAGE_NO_INSTALL:-}" = 1 ]; then
    echo "== packages in $dist, install round trip skipped ($(( $(date +%s) - start )) s)"
    exit 0
fi

echo "== install round trip ($(date +%T))"
work=$(mktemp -d)
sim_pid=""
installed=0
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    # Never leave the packages behind, whatever failed.
    if [ "$installed" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq vktm vktm-gui vktm-sim >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
# The ODBC driver entry "SQL Server" the console connects with; empty when there is none
# (odbcinst says so on standard output).
sql_server_entry() {
    local entry
    entry=$(odbcinst -q -d -n "SQL Server" 2>/dev/null) && printf '%s\n' "$entry"
    return 0
}
sql_server_before=$(sql_server_entry)
installed=1
$sudo apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
dpkg -L vktm vktm-gui vktm-sim | sort -u >"$work/files"
clean=(env -i PATH=/usr/bin:/bin)

# The registry was made by postinst and names every installed component library.
test -f /usr/share/vktm/classes.reg
for lib in libtrelkon.so libcardsys.so libdbaccess.so; do
    grep -q "/usr/lib/vktm/$lib" /usr/share/vktm/classes.reg || { echo "$lib not registered"; exit 1; }
done

"${clean[@]}" vktm --version
# The operation-log reader runs from the libraries' folder.
test -x /usr/lib/vktm/vktm-jet-reader || { echo "no vktm-jet-reader beside the libraries"; exit 1; }
# A component registered again by hand keeps the registry whole (and purge still clears it).
"${clean[@]}" vkregsvr -s /usr/lib/vktm/libtrelkon.so
# A failed database call is logged in the user's state folder, never into /usr/bin; without a
# driver the operator reads what to install.
mkdir -p "$work/home" "$work/odbc"
"${clean[@]}" HOME="$work/home" ODBCSYSINI="$work/odbc" VKTM_DB_PASSWORD=smoke-only \
    vktm recollect-db 2024-01-01 2024-01-02 >"$work/nodriver.out" 2>&1 && { echo "vktm booked without a driver"; exit 1; }
grep -qx '未找到数据库驱动 SQL Server：请安装 tdsodbc。' "$work/nodriver.out" ||
    { echo "no driver line without a driver"; cat "$work/nodriver.out"; exit 1; }
test -s "$work/home/.local/state/vktm/ErrorLog.txt" || { echo "no error log in the state folder"; exit 1; }
test ! -e /usr/bin/ErrorLog.txt || { echo "vktm wrote /usr/bin/ErrorLog.txt"; exit 1; }
# With FreeTDS installed, postinst named it "SQL Server" (unless the machine had its own), and
# the console's connection loads it: a closed port is FreeTDS's refusal, not a missing driver.
freetds=$(dpkg -L tdsodbc 2>/dev/null | grep '/odbc/libtdsodbc\.so$' || true)
sql_server=$(sql_server_entry)
if [ -n "$sql_server_before" ]; then
    [ "$sql_server" = "$sql_server_before" ] || { echo "postinst changed the machine's \"SQL Server\""; exit 1; }
elif [ -n "$freetds" ]; then
    grep -qxF "Driver=$freetds" <<<"$sql_server" || { echo "FreeTDS not registered as \"SQL Server\": $sql_server"; exit 1; }
    "${clean[@]}" HOME="$work/home" VKTM_DB_PASSWORD=smoke-only vktm --db-server 127.0.0.97,1 \
        recollect-db 2024-01-01 2024-01-02 >"$work/freetds.out" 2>&1 && { echo "vktm booked on a closed port"; exit 1; }
    grep -q '^\[FreeTDS\]' "$work/freetds.out" || { echo "FreeTDS did not answer as \"SQL Server\""; cat "$work/freetds.out"; exit 1; }
else
    [ -z "$sql_server" ] || { echo "\"SQL Server\" registered without FreeTDS: $sql_server"; exit 1; }
fi
"${clean[@]}" vktm-sim --version
# Each program's own catalogue came with its package (LANGUAGE is honoured in C.UTF-8, which
# every Debian system has).
for prog in vktm vktm-sim; do
    help=$("${clean[@]}" LANGUAGE=zh_CN LC_ALL=C.UTF-8 "$prog" --help)
    [[ $help == "用法：$prog "* ]] || { echo "$prog --help is not Chinese under LANGUAGE=zh_CN"; exit 1; }
done
"${clean[@]}" QT_QPA_PLATFORM=offscreen vktm-gui --version
# The window starts, shows itself and ends (the start benchmark's switch).
"${clean[@]}" QT_QPA_PLATFORM=offscreen VKTM_GUI_BENCH_SHOWN=1 timeout 60 vktm-gui \
    >"$work/gui.out" 2>"$work/gui.err" || { cat "$work/gui.err"; exit 1; }
grep -q '^shown ' "$work/gui.out" || { echo "vktm-gui did not show its window"; cat "$work/gui.err"; exit 1; }

# vktm and vktm-sim over loopback, on an address and port of their own.
ip=127.0.0.97
port=11097
"${clean[@]}" vktm-sim --ip "$ip" --tcp-port "$port" --addr 1 --trades 2 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    grep -q '^converter' "$work/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err"; exit 1; }
    sleep 0.1
done
grep -q '^converter' "$work/sim.out" || { echo "vktm-sim did not start"; exit 1; }
"${clean[@]}" vktm --ip "$ip" --tcp-port "$port" --addr 1 version | tee "$work/vktm.out"
grep -q '0x0300' "$work/vktm.out" || { echo "vktm got no version from vktm-sim"; exit 1; }
printf 'state 1\ntrade\ntrade\ntrade-end\n' | "${clean[@]}" vktm --ip "$ip" --tcp-port "$port" batch - >"$work/batch.out"
grep -q '卡号' "$work/batch.out" || { echo "vktm collected no trade"; cat "$work/batch.out"; exit 1; }
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=""

$sudo apt-get purge -y -qq vktm vktm-gui vktm-sim >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
installed=0
left=()
while read -r f; do
    if [ -e "$f" ] && [ ! -d "$f" ]; then left+=("$f"); fi
done <"$work/files"
for d in /usr/lib/vktm /usr/share/vktm /usr/share/doc/vktm /usr/share/doc/vktm-gui /usr/share/doc/vktm-sim; do
    [ ! -e "$d" ] || left+=("$d")
done
[ ${#left[@]} -eq 0 ] || { echo "left after purge: ${left[*]}"; exit 1; }
[ "$(sql_server_entry)" = "$sql_server_before" ] ||
    { echo "purge left the ODBC driver \"SQL Server\" changed"; exit 1; }
echo "== packages in $dist: installed, run and purged cleanly ($(( $(date +%s) - start )) s)"

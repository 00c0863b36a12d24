#!/usr/bin/env bash
# Builds the project and starts the simulated terminal line. With a display, opens the window
# on it; without one (or with --demo), runs a short command-line session on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
bin="$root/build/bin"

work=$(mktemp -d)
sim_pids=()
cleanup() {
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts vktm-sim with the given options and waits until its first line, which names where
# it listens, matches READY: start_sim NAME READY OPTIONS...
start_sim() {
    local name=$1 ready=$2
    shift 2
    "$bin/vktm-sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    local pid=$!
    sim_pids+=("$pid")
    for _ in $(seq 50); do
        grep -q "$ready" "$work/$name.out" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || { cat "$work/$name.err"; exit 1; }
        sleep 0.1
    done
    grep -q "$ready" "$work/$name.out" || { echo "vktm-sim did not start"; exit 1; }
    echo "Simulated line: $(head -1 "$work/$name.out")"
}

if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != "--demo" ]; then
    # The simulator serves a pseudo-terminal; serial port 1 (the window's default) reaches it.
    start_sim sim '^/' --pty --addr 1,2 --trades 3 --task 7001
    echo "Terminals 1 and 2 answer on serial port 1; opening the window."
    VKTM_COM1="$(head -1 "$work/sim.out")" "$bin/vktm-gui"
    exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "No display (DISPLAY is not set): the window cannot open; running the command-line demo."
fi

ip=127.0.0.2
# Port 1001 needs root; others get a free high port.
port=1001
[ "$(id -u)" -eq 0 ] || port=11001
# Two terminals at addresses 1 and 2, each with a few trades of the last hour.
start_sim sim '^converter' --ip "$ip" --tcp-port "$port" --addr 1,2 --trades 3 --task 7001

vktm() {
    echo
    echo "\$ vktm $(printf '%q ' "$@")"
    "$bin/vktm" --ip "$ip" --tcp-port "$port" "$@"
}

vktm state 1
vktm version
vktm gid
vktm clock
vktm sync-clock
vktm task
vktm set-task 7002
vktm task
vktm day-sum 123.45
vktm set-category 1 50 200 10
vktm category 1
vktm flash 0 0 16
vktm card-key "3C 9A 5E 07 D1 48" 1 2
# One process keeps the selected terminal and the collection state between lines.
printf 'state 2\ntrade\ntrade\ntrade-end\n' >"$work/session.txt"
vktm batch "$work/session.txt"
head -c 248 /dev/urandom >"$work/Dis_demo"
vktm --addr 1 fonts "$work/Dis_demo"

# The database half, against a SQLite card-system database registered as "SQL Server" in a
# private ODBC configuration (a real card system registers FreeTDS under that name).
echo
echo "== Database flows: the card-system database is SQLite, registered as \"SQL Server\""
demo="$root/scripts/demo"
export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"
mkdir -p "$ODBCSYSINI"
: >"$ODBCINI"
printf '[SQL Server]\nDescription=SQLite standing in for the card system\nDriver=%s\n' \
    /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so >"$ODBCSYSINI/odbcinst.ini"
cards="$work/cards.db"
sqlite3 "$cards" <"$root/console/db/schema/sqlite.sql"
sqlite3 "$cards" <"$demo/cards.sql"
export VKTM_ERROR_LOG="$work/ErrorLog.txt"
# Terminal 1 of a second line holds the records of scripts/demo/records.txt.
db_ip=127.0.0.3
start_sim dbsim '^converter' --ip "$db_ip" --tcp-port "$port" --addr 1 --records "$demo/records.txt"

db() {
    echo
    echo "\$ vktm --db-name cards.db $(printf '%q ' "$@")"
    "$bin/vktm" --ip "$db_ip" --tcp-port "$port" --db-name "$cards" "$@" ||
        echo "(exit status $?)"
}
table() {
    echo
    echo "\$ sqlite3 cards.db \"$1\""
    sqlite3 -header -column "$cards" "$1"
}

db --addr 1 recollect-db 2024-01-15 2024-01-15
# The same range again books nothing twice.
db --addr 1 recollect-db 2024-01-15 2024-01-15
db errors-list "$demo/errors.txt"
db errors-import "$demo/errors.txt"
db log-import "$demo/oplog-demo.mdb"
table "SELECT ACCOUNTNO, CARDNO, TRADESUM, EQUIPMENTNO, DATETIME, STREAMNUM, TRADETYPE, LEFTSUM FROM TradeList"
table "SELECT TERMINALNO, STREAMNUM, GOODSNO, QUANTITY FROM TradeGoods"
table "SELECT NUM, CARDNO, LEFTSUM FROM AccountInfo"
echo
echo "ErrorLog.txt holds $(grep -c '^;函数名' "$VKTM_ERROR_LOG" 2>/dev/null || echo 0) entries."

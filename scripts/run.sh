#!/usr/bin/env bash
# Builds the project, starts the simulated terminal line and runs a short console session on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
bin="$root/build/bin"

ip=127.0.0.2
# Port 1001 needs root; others get a free high port.
port=1001
[ "$(id -u)" -eq 0 ] || port=11001
work=$(mktemp -d)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Two terminals at addresses 1 and 2, each with a few trades of the last hour.
"$bin/vktm-sim" --ip "$ip" --tcp-port "$port" --addr 1,2 --trades 3 --task 7001 \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
    grep -q '^converter' "$work/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err"; exit 1; }
    sleep 0.1
done
grep -q '^converter' "$work/sim.out" || { echo "vktm-sim did not start"; exit 1; }
echo "Simulated line: $(head -1 "$work/sim.out")"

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

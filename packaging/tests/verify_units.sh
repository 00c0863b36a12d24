#!/bin/sh
# The collection service and its timer as systemd reads them: systemd-analyze verify says
# nothing, and the service's exposure (systemd-analyze security) stays low.
#   verify_units.sh UNIT_DIR VKTM
# VKTM (the built program) stands in for /usr/bin/vktm, which verify requires to exist.
set -u
units=$1
vktm=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is not installed (Debian package systemd): the units are not checked"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#/usr/bin/vktm#$vktm#g" "$units/vktm-collect.service" >"$work/vktm-collect.service"
cp "$units/vktm-collect.timer" "$work/"
cd "$work" || exit 1
# The manual page is checked with the packages; here it is not installed.
out=$(systemd-analyze verify --man=no vktm-collect.service vktm-collect.timer 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
    echo "systemd-analyze verify (status $status):"
    echo "$out"
    exit 1
fi
security=$(systemd-analyze security --offline=true vktm-collect.service 2>&1)
exposure=$(printf '%s\n' "$security" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [ -z "$exposure" ]; then
    echo "systemd-analyze security gave no exposure level:"
    echo "$security"
    exit 1
fi
echo "exposure of vktm-collect.service: $exposure"
# 2.0 and below is what the hardening gives; a lost setting raises it.
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { echo "$security"; exit 1; }

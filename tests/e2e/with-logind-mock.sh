#!/bin/sh
# Runs a test program with a private D-Bus daemon standing in for the system bus, on which
# python3-dbusmock serves systemd-logind; DBUS_SYSTEM_BUS_ADDRESS points the program at it.
# The program runs under umockdev's preload (under-umockdev.sh); the bus and the mock do not.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(env -u LD_PRELOAD dbus-daemon --session --fork --print-address=1 --print-pid=1) || exit 1
address=$(echo "$out" | sed -n 1p)
bus_pid=$(echo "$out" | sed -n 2p)
DBUS_SYSTEM_BUS_ADDRESS=$address env -u LD_PRELOAD /usr/bin/python3 -m dbusmock --system --template logind \
  >/dev/null 2>&1 &
mock_pid=$!
cleanup() { kill "$mock_pid" "$bus_pid" 2>/dev/null; }
trap cleanup EXIT INT TERM
DBUS_SYSTEM_BUS_ADDRESS=$address timeout 10 gdbus wait --system --timeout 10 org.freedesktop.login1 || exit 1
DBUS_SYSTEM_BUS_ADDRESS=$address "$here/../driver/under-umockdev.sh" "$@"

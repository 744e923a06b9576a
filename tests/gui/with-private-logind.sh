#!/usr/bin/env bash
# Runs a command on a private D-Bus that stands in for the system bus: a dbus-daemon of our own,
# with python3-dbusmock's logind template answering as org.freedesktop.login1, and
# DBUS_SYSTEM_BUS_ADDRESS pointing at it. The machine's own system bus is never touched.
set -euo pipefail
work=$(mktemp -d)
bus_pid=""
mock_pid=""
cleanup() {
  [ -z "$mock_pid" ] || kill "$mock_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

address="unix:path=$work/system_bus_socket"
dbus-daemon --session --nofork --nopidfile --address="$address" >"$work/bus.log" 2>&1 &
bus_pid=$!
owned() {
  gdbus call --address "$address" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
for _ in $(seq 100); do
  [ -S "$work/system_bus_socket" ] && break
  sleep 0.05
done
# The Debian interpreter: python3-dbusmock is installed for it, whatever python3 is first on PATH.
DBUS_SYSTEM_BUS_ADDRESS="$address" /usr/bin/python3 -m dbusmock --template logind --system \
  >"$work/mock.log" 2>&1 &
mock_pid=$!
for _ in $(seq 200); do
  owned org.freedesktop.login1 && break
  sleep 0.05
done
if ! owned org.freedesktop.login1; then
  echo "with-private-logind: the logind mock did not start" >&2
  cat "$work/bus.log" "$work/mock.log" >&2
  exit 1
fi

set +e
DBUS_SYSTEM_BUS_ADDRESS="$address" "$@"
rc=$?
set -e
exit $rc

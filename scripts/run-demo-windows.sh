#!/usr/bin/env bash
# The tool's main job on Windows, under wine: the window program updates the simulated instrument
# behind the stand-in kernel driver (sim/windriver) from start to verified end, headless. Run
# through "bash scripts/run-demo.sh --windows", or itself:
#
#   bash scripts/run-demo-windows.sh [--build-dir DIR] [--artifacts DIR] [--no-build] [--sim-arg ARG]...
#
# Builds the Windows programs (scripts/build-windows.sh) unless --no-build, makes a wine prefix
# of its own (or uses WINEPREFIX when the caller started one with scripts/wine-run.sh --start),
# installs the stand-in driver into it, starts instrument-sim.exe and the window program on the
# prefix's X server, presses Update and then Done through Windows' own window calls
# (window-probe.exe), and keeps screenshots before, during and after the update in the artifacts
# folder (default artifacts/demo-windows). Status 0 once the instrument reports that it booted
# the carried OS and the window program ended by Done with status 0.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

build=$top/build-windows
artifacts=$top/artifacts/demo-windows
do_build=1
sim_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --artifacts) artifacts=$(realpath -m "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --sim-arg) sim_args+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run-demo-windows: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
say() { printf 'run-demo-windows: %s\n' "$*"; }

[ "$do_build" = 0 ] || bash "$top/scripts/build-windows.sh" "$build"
tool=$build/src/gui/hx-os-update.exe
sim=$build/sim/instrument-sim.exe
install=$build/sim/windriver/hx-sim-driver-install.exe
probe=$build/tests/gui/window-probe.exe
for file in "$tool" "$sim" "$install" "$probe"; do
  [ -f "$file" ] || { echo "run-demo-windows: $file is missing; build it first" >&2; exit 1; }
done
wine_run=$top/scripts/wine-run.sh

work=$(mktemp -d)
tool_pid="" sim_pid="" own_prefix=0
cleanup() {
  [ -z "$tool_pid" ] || kill "$tool_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ "$own_prefix" = 0 ] || bash "$wine_run" --stop --remove
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  own_prefix=1
fi
say "wine prefix $WINEPREFIX"
bash "$wine_run" --start
DISPLAY=$(bash "$wine_run" --display)
export DISPLAY
bash "$wine_run" "$install" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; echo "run-demo-windows: the stand-in driver did not install" >&2; exit 1; }

mkdir -p "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/instrument.log "$artifacts"/tool.log
# The simulator reads its commands from a FIFO: "quit" ends it in order.
mkfifo "$work/sim-input"
exec 7<>"$work/sim-input"
bash "$wine_run" "$sim" --reboot-time 200 "${sim_args[@]}" <&7 >"$artifacts/instrument.log" 2>&1 &
sim_pid=$!

# Waits (at most $2 seconds) until the instrument's report has a line matching the regex $1
# after its first ${3:-0} lines; prints that line.
wait_event() {
  local pattern=$1 seconds=$2 skip=${3:-0} line
  for _ in $(seq $((seconds * 10))); do
    line=$(tail -n +$((skip + 1)) "$artifacts/instrument.log" | grep -E "$pattern" | head -n 1 || true)
    if [ -n "$line" ]; then printf '%s\n' "$line"; return 0; fi
    kill -0 "$sim_pid" 2>/dev/null || { echo "run-demo-windows: the simulator ended early" >&2; return 1; }
    sleep 0.1
  done
  echo "run-demo-windows: no '$pattern' from the instrument within ${seconds}s" >&2
  return 1
}
shot() {  # name: the wine desktop's screen as it is
  import -display "$DISPLAY" -window root "$artifacts/$1.png"
  say "screenshot $artifacts/$1.png"
}

wait_event '^event=plug ' 60 >/dev/null
# A window program started within a few seconds of the prefix's server finds no display driver
# yet (wine: "no driver could be loaded") and fails its first window.
sleep 5
say "the simulated instrument is attached; starting the window program"
bash "$wine_run" "$tool" >"$artifacts/tool.log" 2>&1 &
tool_pid=$!
title="Vell Karsto HX OS Update"

# The engine asks the OS version and then the update program's version when the instrument
# attaches; the second answer enables the Update button, which the probe waits for.
wait_event '^event=request protocol=7 message=6 ' 90 >/dev/null
sleep 1
shot 1-before
bash "$wine_run" "$probe" --click "$title" 60 Update || { echo "run-demo-windows: no Update button" >&2; exit 1; }
say "pressed Update"

wait_event '^event=xfr-data index=4 ' 120 >/dev/null
shot 2-during
wait_event '^event=xfr-end ' 600 >/dev/null
# The boot into the new OS: the first after the transfer.
boot=$(wait_event '^event=boot mode=0 requested=0' 600 "$(grep -n '^event=xfr-end ' "$artifacts/instrument.log" | cut -d: -f1)")
# The window verifies the version the instrument comes back with, then offers Done.
sleep 3
shot 3-after
say "instrument: $boot"
bash "$wine_run" "$probe" --click "$title" 60 Done \
  || { echo "run-demo-windows: no Done button: the window did not verify the update" >&2; exit 1; }
tool_rc=0
wait "$tool_pid" || tool_rc=$?
tool_pid=""
echo quit >&7
wait "$sim_pid" || true
sim_pid=""
exec 7>&-
[ "$tool_rc" = 0 ] || { echo "run-demo-windows: the window program ended with status $tool_rc" >&2; exit 1; }

expected=""
if grep -q '^OS_IMAGE:FILEPATH=$' "$build/CMakeCache.txt" 2>/dev/null; then
  expected=$(sed -n 's/^OS_VERSION:STRING=//p' "$build/CMakeCache.txt")
fi
if [ -n "$expected" ] && ! grep -qE "version=$expected( |$)" <<<"$boot"; then
  echo "run-demo-windows: the instrument booted another version than the carried $expected" >&2
  exit 1
fi
say "the instrument runs the carried OS; screenshots and logs are in $artifacts"

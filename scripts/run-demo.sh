#!/usr/bin/env bash
# The tool's main job, start to end: installs what is missing, builds the tool, and updates an
# instrument with the OS the tool carries.
#
#   bash scripts/run-demo.sh           a simulated instrument (instrument-sim) is attached to the
#                                      tool. With a display ($DISPLAY) the window opens and you
#                                      press Update; without one the tool runs under Xvfb, the
#                                      script presses Update itself (xdotool), waits until the
#                                      instrument boots the new OS and keeps screenshots of the
#                                      window before, during and after the update.
#   bash scripts/run-demo.sh --real    (or HX_REAL_INSTRUMENT=1) no simulator: just runs the tool
#                                      for the instrument on the USB port (see the README for the
#                                      udev rule that gives you access to it).
#   bash scripts/run-demo.sh --windows the Windows window program under wine, headless, against
#                                      the simulated instrument behind the stand-in kernel driver
#                                      (scripts/run-demo-windows.sh; its options follow).
#
# Options: --build-dir DIR (default build), --artifacts DIR (default artifacts/demo),
#          --no-build (use the tool already built in the build folder),
#          --sim-arg ARG (passed on to instrument-sim; may be repeated),
#          --cmake-arg ARG (passed on to the configure step; may be repeated).
# The headless run ends with status 0 when the instrument reports that it booted the carried OS.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --windows ]; then
  shift
  exec bash "$top/scripts/run-demo-windows.sh" "$@"
fi

build=$top/build
artifacts=$top/artifacts/demo
do_build=1
real=${HX_REAL_INSTRUMENT:-0}
sim_args=()
cmake_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --real) real=1; shift ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --artifacts) artifacts=$(realpath -m "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --sim-arg) sim_args+=("$2"); shift 2 ;;
    --cmake-arg) cmake_args+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "run-demo: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

say() { printf 'run-demo: %s\n' "$*"; }
# Seconds since boot: the wall clock may be set while the demo runs.
now() { local up _; read -r up _ </proc/uptime; echo "$up"; }

if [ "$do_build" = 1 ]; then
  bash "$top/scripts/install-deps.sh"
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
  targets=(--target hx-os-update)
  [ "$real" = 1 ] || targets+=(--target instrument-sim)
  cmake --build "$build" -j "$(nproc)" "${targets[@]}"
fi
tool=$build/src/gui/hx-os-update
sim=$build/sim/instrument-sim
[ -x "$tool" ] || { echo "run-demo: $tool is missing; build it first" >&2; exit 1; }

if [ "$real" = 1 ]; then
  say "starting the tool for the instrument on the USB port"
  exec "$tool"
fi
[ -x "$sim" ] || { echo "run-demo: $sim is missing; build it first" >&2; exit 1; }

mkdir -p "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/instrument.log "$artifacts"/tool.log "$artifacts"/metrics.txt
source "$top/scripts/tool-session.sh"

# Waits (at most $2 seconds) until the instrument's report has the ${3:-1}th line matching the
# regex $1 after its first ${4:-0} lines; prints that line.
wait_event() {
  local pattern=$1 seconds=$2 nth=${3:-1} skip=${4:-0} line
  for _ in $(seq $((seconds * 10))); do
    line=$(tail -n +$((skip + 1)) "$artifacts/instrument.log" | grep -E "$pattern" | sed -n "${nth}p" || true)
    if [ -n "$line" ]; then printf '%s\n' "$line"; return 0; fi
    if [ -n "$tool_pid" ] && ! kill -0 "$tool_pid" 2>/dev/null; then
      echo "run-demo: the tool ended early" >&2; return 1
    fi
    sleep 0.1
  done
  echo "run-demo: no '$pattern' from the instrument within ${seconds}s" >&2
  return 1
}

say "starting the simulated instrument"
"$sim" "${sim_args[@]}" >"$artifacts/instrument.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  grep -q '^export ' "$artifacts/instrument.log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$artifacts/instrument.log" >&2; exit 1; }
  sleep 0.05
done
grep '^export ' "$artifacts/instrument.log" >"$work/sim-env.sh" \
  || { echo "run-demo: instrument-sim printed no environment" >&2; exit 1; }

# The tool sees the simulated instrument through umockdev's preload and the testbed's folder.
run_tool() {
  (
    # shellcheck disable=SC1091
    . "$work/sim-env.sh"
    exec "$tool"
  ) >"$artifacts/tool.log" 2>&1 &
  tool_pid=$!
}

if [ -n "${DISPLAY:-}" ]; then
  say "the window opens on $DISPLAY: press Update, and Done when it is over"
  run_tool
  wait "$tool_pid" || true
  tool_pid=""
  kill -INT "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  say "what the instrument saw (every event is in $artifacts/instrument.log):"
  grep '^event=' "$artifacts/instrument.log" \
    | grep -vE '^event=(xfr-data|request|display-progress|erase|claim|release)( |$)' || true
  exit 0
fi

# --- headless: Xvfb, xdotool, screenshots ------------------------------------------------------
say "no display: running the tool under Xvfb"
start_xvfb

title="Vell Karsto HX OS Update"
started=$(now)
run_tool
window=""
for _ in $(seq 1000); do  # polled every 20 ms, so that the start-up time is measured closely
  window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$tool_pid" 2>/dev/null || break
  sleep 0.02
done
shown=$(now)
[ -n "$window" ] || { echo "run-demo: the window did not appear" >&2; cat "$artifacts/tool.log" >&2; exit 1; }

shot() {  # name: a screenshot of the window (xwd is quick enough to catch the transfer)
  xwd -silent -id "$window" -out "$work/$1.xwd"
  convert "xwd:$work/$1.xwd" "$artifacts/$1.png"
  say "screenshot $artifacts/$1.png"
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$tool_pid/status" 2>/dev/null || echo 0; }

# The engine asks the OS version and then the update program's version when the instrument
# attaches; the second answer enables the Update button.
wait_event '^event=request protocol=7 message=6 ' 20 2 >/dev/null
idle_rss=$(rss_kb)
shot 1-before

# Clicks the button, in window coordinates. The layout centres the row of the 265 px status
# line and the button in the 400 px panel, so the button's centre is 137 px right of the middle
# whatever its width; the row lies between the logo and image-version lines (81 px) and the bar
# (17 px), and grows when the status text wraps.
press_button() {
  local WIDTH HEIGHT X Y SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH / 2 + 137)) $((81 + (HEIGHT - 98) / 2)) click 1
}
# Presses Update until the instrument hears from the tool again: the button is offered once the
# tool has read the second answer, which the instrument's report cannot show, so a press that
# came before it is repeated. A press after the update started finds the button disabled.
seen=$(wc -l <"$artifacts/instrument.log")
for attempt in $(seq 30); do
  clicked=$(now)
  press_button
  started_update=0
  for _ in $(seq 10); do
    if tail -n +$((seen + 1)) "$artifacts/instrument.log" | grep '^event=request ' >/dev/null; then
      started_update=1
      break
    fi
    sleep 0.1
  done
  [ "$started_update" = 0 ] || break
  kill -0 "$tool_pid" 2>/dev/null || { echo "run-demo: the tool ended early" >&2; exit 1; }
done
[ "$started_update" = 1 ] || { echo "run-demo: pressing Update started no update" >&2; exit 1; }
say "pressed Update (attempt $attempt)"

# A few chunks into the transfer: the bar has started to move.
wait_event '^event=xfr-data index=4 ' 60 1 "$seen" >/dev/null
shot 2-during
busy_rss=$(rss_kb)

wait_event '^event=xfr-end ' 600 1 "$seen" >/dev/null
boot=$(wait_event '^event=boot mode=0 requested=0' 600 1 "$seen")
sleep 1.5
finished=$(now)
shot 3-after
say "instrument: $boot"

# "Done" closes the tool; it has the focus once offered (the window has grown by then, so its
# place is not where Update was). A press before the window offers it is repeated.
# The window may be going already when a repeated press comes (slowly, under a sanitizer): a
# press on a window that is gone is no error.
for _ in $(seq 10); do
  xdotool key --window "$window" space 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$tool_pid" 2>/dev/null || break
done
if kill -0 "$tool_pid" 2>/dev/null; then
  kill "$tool_pid"
  wait "$tool_pid" 2>/dev/null || true
  tool_rc=closed
else
  wait "$tool_pid" && tool_rc=0 || tool_rc=$?
fi
tool_pid=""
kill -INT "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

{
  awk -v a="$started" -v b="$shown" 'BEGIN { printf "launch_to_window_s=%.2f\n", b - a }'
  printf 'idle_rss_kb=%s\n' "$idle_rss"
  printf 'transfer_rss_kb=%s\n' "$busy_rss"
  awk -v a="$clicked" -v b="$finished" 'BEGIN { printf "update_s=%.2f\n", b - a - 1.5 }'
} >"$artifacts/metrics.txt"
say "measured: $(tr '\n' ' ' <"$artifacts/metrics.txt")"

case $tool_rc in
  0) ;;
  closed) echo "run-demo: the tool did not close on Done" >&2; exit 1 ;;
  *) echo "run-demo: the tool ended with status $tool_rc (see $artifacts/tool.log)" >&2; exit 1 ;;
esac
expected=""
if grep -q '^OS_IMAGE:FILEPATH=$' "$build/CMakeCache.txt" 2>/dev/null; then
  expected=$(sed -n 's/^OS_VERSION:STRING=//p' "$build/CMakeCache.txt")
fi
if [ -n "$expected" ] && ! grep -qE "version=$expected( |$)" <<<"$boot"; then
  echo "run-demo: the instrument booted another version than the carried $expected" >&2
  exit 1
fi
say "the instrument runs the carried OS; screenshots and logs are in $artifacts"

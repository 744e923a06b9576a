#!/usr/bin/env bash
# How often the idle tool wakes up: starts the window (under Xvfb when there is no display),
# lets it settle, and counts the context switches of each of its threads over a while. A
# thread that sleeps until something happens adds nothing; one that polls adds its rate.
#
#   bash scripts/idle-wakeups.sh            the tool alone: no instrument attached
#   bash scripts/idle-wakeups.sh --sim      the simulated instrument attached (after the
#                                           engine has read its versions, nothing happens)
#
# Options: --build-dir DIR (default build), --seconds N (default 10), --settle N (default 5).
# Prints one line per thread (name, wake-ups per second) and the process total.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

build=$top/build
seconds=10
settle=5
with_sim=0
while [ $# -gt 0 ]; do
  case $1 in
    --sim) with_sim=1; shift ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "idle-wakeups: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
tool=$build/src/gui/hx-os-update
sim=$build/sim/instrument-sim
[ -x "$tool" ] || { echo "idle-wakeups: $tool is missing; build it first" >&2; exit 1; }
[ "$with_sim" = 0 ] || [ -x "$sim" ] || { echo "idle-wakeups: $sim is missing; build it first" >&2; exit 1; }

source "$top/scripts/tool-session.sh"

[ -n "${DISPLAY:-}" ] || start_xvfb

touch "$work/sim-env.sh"
if [ "$with_sim" = 1 ]; then
  "$sim" >"$work/instrument.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 200); do
    grep -q '^export ' "$work/instrument.log" && break
    sleep 0.05
  done
  grep '^export ' "$work/instrument.log" >"$work/sim-env.sh" \
    || { echo "idle-wakeups: instrument-sim printed no environment" >&2; exit 1; }
fi
(
  # shellcheck disable=SC1091
  . "$work/sim-env.sh"
  exec "$tool"
) >"$work/tool.log" 2>&1 &
tool_pid=$!
sleep "$settle"
kill -0 "$tool_pid" 2>/dev/null || { echo "idle-wakeups: the tool ended" >&2; cat "$work/tool.log" >&2; exit 1; }
if [ "$with_sim" = 1 ] && ! grep -q '^event=claim .*result=ok' "$work/instrument.log"; then
  echo "idle-wakeups: the tool did not open the simulated instrument" >&2
  exit 1
fi

# tid name switches, for every thread of the tool.
sample() {
  for status in /proc/"$tool_pid"/task/*/status; do
    awk -v tid="$(basename "$(dirname "$status")")" '
      /^Name:/ { name = $2 }
      /^voluntary_ctxt_switches:/ { v = $2 }
      /^nonvoluntary_ctxt_switches:/ { n = $2 }
      END { print tid, name, v + n }' "$status" 2>/dev/null || true
  done
}
sample >"$work/before"
sleep "$seconds"
sample >"$work/after"

echo "idle-wakeups: $([ "$with_sim" = 1 ] && echo "simulated instrument attached" || echo "no instrument"), ${seconds} s"
awk -v s="$seconds" '
  NR == FNR { before[$1] = $3; next }
  { d = $3 - ($1 in before ? before[$1] : 0); total += d
    printf "  %-8s %-16s %6.1f /s\n", $1, $2, d / s }
  END { printf "  total                     %6.1f /s\n", total / s }' "$work/before" "$work/after"

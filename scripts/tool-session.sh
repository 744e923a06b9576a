# Sourced by the scripts that run the tool beside the simulated instrument: a scratch folder
# ($work), the processes they start ($tool_pid, $sim_pid) ended on exit, and an X server of
# their own (start_xvfb) where there is no display.
work=$(mktemp -d)
tool_pid="" sim_pid="" xvfb_pid=""
cleanup() {
  [ -z "$tool_pid" ] || kill "$tool_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill -INT "$sim_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on a free display and exports DISPLAY for it.
start_xvfb() {
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
}

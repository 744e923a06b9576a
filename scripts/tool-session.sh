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

# Starts Xvfb on a display it picks itself (free, even with other X servers starting at the same
# time) and exports DISPLAY for it once it accepts clients. Arguments: the screen (default
# 1024x768x24), then more options for Xvfb.
start_xvfb() {
  local screen=${1:-1024x768x24}
  [ $# -eq 0 ] || shift
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp "$@" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 5>&-
  # Xvfb writes the number once it is ready for clients.
  for _ in $(seq 400); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$work/display" ]; then
    echo "ERROR: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

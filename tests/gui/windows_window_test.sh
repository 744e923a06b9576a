#!/usr/bin/env bash
# The Windows window program under wine, on the X server of the wine prefix's run
# (wine-run.sh --start makes it; every window of the prefix is drawn there):
#   windows_window_test.sh WINE-RUN TOOL.exe PROBE.exe ARTIFACTS VERSION
# It must show its logo, the carried version and the request to connect the instrument (read
# by window-probe.exe through Windows' own window calls), keep a screenshot of itself in
# ARTIFACTS/windows-window.png, and end with status 0 when its close box is used.
set -euo pipefail
wine_run=$1 tool=$2 probe=$3 artifacts=$4 version=$5
title="Vell Karsto HX OS Update"
mkdir -p "$artifacts"
DISPLAY=$("$wine_run" --display)
export DISPLAY

"$wine_run" "$tool" &
tool_pid=$!
ok=0
"$wine_run" "$probe" "$title" 90 "$version" "Please connect your Vell Karsto HX to the USB port." || ok=$?
# The screen as it is, whatever the probe found: a failure is best read from the picture.
import -display "$DISPLAY" -window root "$artifacts/windows-window.png" || echo "no screenshot taken" >&2
if [ "$ok" -ne 0 ]; then
  echo "FAILED: the window does not show what it should (screenshot: $artifacts/windows-window.png)" >&2
  kill "$tool_pid" 2>/dev/null || true
  wait "$tool_pid" 2>/dev/null || true
  exit 1
fi
"$wine_run" "$probe" --close "$title"
rc=0
wait "$tool_pid" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "FAILED: the window program ended with status $rc when closed" >&2
  exit 1
fi
echo "the window shows its logo, $version and the request to connect; screenshot: $artifacts/windows-window.png"

#!/usr/bin/env bash
# The menu entry and the AppStream metainfo pass their validators without a remark (AppStream's
# pedantic hints included):  validate_desktop_data.sh DESKTOP_FILE METAINFO_FILE
set -euo pipefail
desktop=$1
metainfo=$2
failed=0

out=$(desktop-file-validate "$desktop" 2>&1) || failed=1
if [ -n "$out" ]; then printf '%s\n' "$out"; failed=1; fi

out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || failed=1
printf '%s\n' "$out"
grep -qE '^[EWIP]: ' <<<"$out" && failed=1

[ "$failed" -eq 0 ] && echo "validate-desktop-data: both clean"
exit "$failed"

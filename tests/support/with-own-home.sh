#!/usr/bin/env bash
# Runs a test command with a home of its own:
#   with-own-home.sh [--xvfb SCREEN [--noreset]] [--state DIR] COMMAND...
# HOME, the XDG folders (so the tool's update logs) and the runtime folder lie in a temporary
# folder that is removed afterwards, so a test leaves nothing in the user's own folders. With
# --xvfb the command also gets an X server of its own (Xvfb on a display it picks itself;
# --noreset keeps it from resetting when its last client leaves). --state keeps the state folder
# (the update logs) in DIR, among a test's artifacts, instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
screen="" xvfb_args=() state=""
while [ $# -gt 0 ]; do
  case $1 in
    --xvfb) screen=$2; shift 2 ;;
    --noreset) xvfb_args+=(-noreset); shift ;;
    --state) state=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-own-home.sh [--xvfb SCREEN [--noreset]] [--state DIR] COMMAND..." >&2; exit 2; }

# The compiler cache is the build's, not the user's: a test that builds (cpack does) keeps it.
if [ -z "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null; then
  CCACHE_DIR=$(ccache --get-config cache_dir) && export CCACHE_DIR
fi
# shellcheck source=../../scripts/tool-session.sh
source "$top/scripts/tool-session.sh"
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime
[ -z "$state" ] || export XDG_STATE_HOME=$state
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "$screen" ]; then
  start_xvfb "$screen" "${xvfb_args[@]}"
fi

set +e
"$@"
rc=$?
set -e
exit $rc

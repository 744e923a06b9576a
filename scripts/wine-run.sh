#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine64: CMake's emulator for the Windows build
# (tests, and the OS image builder at build time).
#   wine-run.sh PROGRAM.exe [ARGS...]         the program's own exit status
#   wine-run.sh --start                       makes the prefix, starts its server and an X server
#                                             of its own (once per run)
#   wine-run.sh --display                     prints that X server's DISPLAY
#   wine-run.sh --prefix                      prints the wine prefix's folder
#   wine-run.sh --stop [--remove]             ends both servers; --remove also deletes the prefix
# The wine prefix is WINEPREFIX when set (scripts/test.sh makes one per CI run and removes it at
# the end), else a folder of the build, HX_WINE_PREFIX_DEFAULT, else /tmp/hx-wine-<uid>: never
# the user's ~/.wine. A new prefix costs 8-10 s and about 700 MB, so one serves a whole run.
# Wine is silenced (WINEDEBUG=-all) and asks nothing: no Mono or Gecko installer, no crash
# dialog. Start the prefix's server with --start before running many programs: each program
# without a running server pays about 3 s for its start.
# Wine draws every window of a prefix through the desktop process its first window started, on
# that one's display: after --start every program of the prefix uses the run's own Xvfb (the
# window test takes its screenshot there; the hidden windows of the console programs need a
# display driver too). Without --start the caller's DISPLAY is used, or none (wine's null
# display driver).
set -euo pipefail

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
export WINEPREFIX=${WINEPREFIX:-${HX_WINE_PREFIX_DEFAULT:-/tmp/hx-wine-$(id -u)}}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialog; winedbg never pops up for a crash (the program just ends).
export WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# Makes the prefix once: concurrent first calls wait for the one that makes it.
ensure_prefix() {
  [ -f "$WINEPREFIX/.hx-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 8
    if [ ! -f "$WINEPREFIX/.hx-ready" ]; then
      mkdir -p "$WINEPREFIX"
      # A display would show wineboot's "updating configuration" window: none is needed.
      DISPLAY= "$WINE" wineboot --init </dev/null >/dev/null 2>&1
      "$WINESERVER" -w
      # No dialog for a crashing program: the error is in its exit status and its output.
      DISPLAY= "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null >/dev/null 2>&1
      # X11 where there is a display, else the null driver (windows, even hidden ones, need one).
      DISPLAY= "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f \
        </dev/null >/dev/null 2>&1
      touch "$WINEPREFIX/.hx-ready"
    fi
  ) 8>"$WINEPREFIX.lock"
}

# The run's own X server, once --start made it.
display_file=$WINEPREFIX.display
[ ! -s "$display_file" ] || export DISPLAY=":$(head -n 1 "$display_file")"

case ${1:-} in
  --start)
    ensure_prefix
    if [ ! -s "$display_file" ]; then
      exec 5>"$display_file"
      Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp </dev/null >"$WINEPREFIX.xvfb.log" 2>&1 &
      echo $! >"$WINEPREFIX.xvfb.pid"
      exec 5>&-
      for _ in $(seq 400); do
        [ -s "$display_file" ] && break
        sleep 0.05
      done
      [ -s "$display_file" ] || { echo "ERROR: Xvfb did not start:" >&2; cat "$WINEPREFIX.xvfb.log" >&2; exit 1; }
      export DISPLAY=":$(head -n 1 "$display_file")"
    fi
    # A persistent server (-p) that the programs of this run share; started after wineboot, as
    # a persistent server without it made CTest hang.
    # Neither the server nor the services wineboot starts may hold the caller's output open (a
    # pipe that never closes: a caller reading it, CTest or tee, would wait forever).
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true  # one may run already
    "$WINE" wineboot </dev/null >/dev/null 2>&1
    exit 0
    ;;
  --prefix)
    echo "$WINEPREFIX"
    exit 0
    ;;
  --display)
    [ -n "${DISPLAY:-}" ] || { echo "ERROR: no X server: run wine-run.sh --start first" >&2; exit 1; }
    echo "$DISPLAY"
    exit 0
    ;;
  --stop)
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    if [ -s "$WINEPREFIX.xvfb.pid" ]; then
      kill "$(cat "$WINEPREFIX.xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$display_file" "$WINEPREFIX.xvfb.pid" "$WINEPREFIX.xvfb.log"
    if [ "${2:-}" = --remove ]; then
      rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
    fi
    exit 0
    ;;
  "")
    echo "usage: wine-run.sh PROGRAM [ARGS...] | --start | --stop [--remove]" >&2
    exit 2
    ;;
esac

ensure_prefix
exec "$WINE" "$@"

#!/usr/bin/env bash
# Builds the Windows programs and their installer on Debian 12, cross-compiled with mingw-w64:
#   bash scripts/build-windows.sh [BUILD_DIR]          (default: build-windows)
# leaves BUILD_DIR/src/gui/hx-os-update.exe (the window program),
# BUILD_DIR/src/cli/hx-os-update-cli.exe (the console program) and the installer
# BUILD_DIR/hx-os-update-<version>-win64.exe. scripts/win-deps.sh installs and builds what this
# needs (the first time 15-45 minutes; then it is cached). The build runs the OS image builder
# under wine (scripts/wine-run.sh); JOBS sets the parallel builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
dir=${1:-build-windows}
JOBS=${JOBS:-$(nproc)}

deps=$(bash scripts/win-deps.sh | tail -n 1)
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DWIN_DEPS_PREFIX="$deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_BENCHMARKS=OFF
cmake --build "$dir" -j "$JOBS"
(cd "$dir" && cpack -G NSIS) >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; exit 1; }
ls "$dir"/hx-os-update-*-win64.exe

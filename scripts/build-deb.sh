#!/usr/bin/env bash
# Builds the tool's Debian package from this source tree in one command, installing only what
# the build needs (install-deps.sh --build: no test tools):
#   bash scripts/build-deb.sh
#   sudo apt install ./build-deb/hx-os-update_1.0_amd64.deb
# Runs as root or with sudo on Debian 12 (the packages the build needs); BUILD_DIR moves the
# build folder (build-deb/). Leaves the package, and its -dbgsym package with the debug
# information, in the build folder, and prints the package's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-deb}

bash "$top/scripts/install-deps.sh" --build
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF -DBUILD_SIMULATOR=OFF
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
for deb in "$build"/hx-os-update_*.deb; do
  echo "The package: $deb"
  echo "Install it with: sudo apt install $deb"
done

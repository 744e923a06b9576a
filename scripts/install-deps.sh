#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. Runs apt-get only when something is
# missing, so a second run is quick.
#   install-deps.sh           everything: the build, the tests and the demonstration
#   install-deps.sh --build   only what building the programs and their Debian package needs
#                             (scripts/build-deb.sh): no test tools, no simulated instrument
set -euo pipefail

# Building the programs, and their package with cpack (dpkg-shlibdeps, file).
BUILD_PACKAGES=(
  build-essential cmake pkg-config
  zlib1g-dev libusb-1.0-0-dev libglib2.0-dev
  libwxgtk3.2-dev libwxbase3.2-1 libgtk-3-dev
  dpkg-dev file
)
# The tests, benchmarks, fuzzing, the simulated instrument and the demonstration.
TEST_PACKAGES=(
  git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  umockdev libumockdev-dev usbutils
  python3 python3-dbusmock dbus dbus-x11 python3-pyatspi python3-xlib at-spi2-core
  xvfb xauth xdotool x11-apps imagemagick
  lintian appstream desktop-file-utils
)

case ${1:-} in
  "") PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  --build) PACKAGES=("${BUILD_PACKAGES[@]}") ;;
  *) echo "usage: install-deps.sh [--build]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

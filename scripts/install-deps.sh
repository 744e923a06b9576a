#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demonstration need.
# Runs apt-get only when something is missing, so a second run is quick.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  zlib1g-dev libusb-1.0-0-dev libglib2.0-dev
  libwxgtk3.2-dev libwxbase3.2-1 libgtk-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  umockdev libumockdev-dev usbutils
  python3 python3-dbusmock dbus dbus-x11 python3-pyatspi python3-xlib at-spi2-core
  xvfb xauth xdotool x11-apps imagemagick
  lintian appstream desktop-file-utils dpkg-dev file
)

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

#!/usr/bin/env bash
# `cmake --install` into a user's own prefix, without root: everything installs, the udev rule
# (which only root can put where udev reads it) into the prefix's lib/udev/rules.d, and the
# install says how to put it in place.  user_install_test.sh SOURCE_DIR BUILD_DIR RULE_FILE
# Run as root, it installs as the user "nobody".
set -euo pipefail
source=$1
build=$2
rule=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  # A tree below a folder only root may enter (/root, say) cannot be installed from as a user.
  if ! "${as_user[@]}" test -r "$build/cmake_install.cmake" -a -r "$source/packaging/udev.rules.in"; then
    echo "user-install: the user \"nobody\" cannot read $source and $build here; skipped"
    exit 77
  fi
  mkdir -p "$prefix"
  chown nobody:nogroup "$prefix"
fi
# cmake --install writes its manifest into the build folder, which "nobody" may not write: give it
# that one file for the run and put back what was there.
manifest=$build/install_manifest.txt
if [ ${#as_user[@]} -gt 0 ]; then
  [ ! -e "$manifest" ] || cp -p "$manifest" "$work/manifest.saved"
  trap 'rm -f "$manifest"; [ ! -e "$work/manifest.saved" ] || cp -p "$work/manifest.saved" "$manifest"; rm -rf "$work"' EXIT
  : >"$manifest"
  chown nobody:nogroup "$manifest"
fi

set +e
"${as_user[@]}" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
rc=$?
set -e
cat "$work/install.log"
[ "$rc" -eq 0 ] || { echo "user-install: cmake --install failed ($rc)"; exit 1; }

missing=0
for f in bin/hx-os-update \
         share/applications/com.tamsel.hx_os_update.desktop \
         share/metainfo/com.tamsel.hx_os_update.metainfo.xml \
         share/icons/hicolor/scalable/apps/hx-os-update.svg \
         share/icons/hicolor/256x256/apps/hx-os-update.png \
         share/man/man1/hx-os-update.1.gz \
         share/doc/hx-os-update/README.md "lib/udev/rules.d/$rule"; do
  [ -e "$prefix/$f" ] || { echo "user-install: $f was not installed"; missing=1; }
done
grep -q "sudo install -m 644 $prefix/lib/udev/rules.d/$rule /etc/udev/rules.d/" "$work/install.log" \
  || { echo "user-install: the install did not say how to install the udev rule"; missing=1; }
[ "$missing" -eq 0 ] && echo "user-install: everything installed into the user's prefix"
exit "$missing"

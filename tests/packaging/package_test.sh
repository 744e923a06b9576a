#!/usr/bin/env bash
# The Debian package as a user meets it, on this machine:  package_test.sh BUILD_DIR WORK_DIR VERSION
#   1. `cpack -G DEB` builds it (and its -dbgsym package); lintian finds no error in it;
#   2. its desktop entry and metainfo pass their validators as installed;
#   3. `apt-get install ./hx-os-update_*.deb` installs it; `hx-os-update --version` answers
#      without a display; every file of the package is in place and the program is stripped;
#   4. `apt-get purge` removes it and leaves none of its files behind.
# The package is removed again whatever fails; one left installed (by a run killed before its
# clean-up) is removed before the test starts. Needs root (skipped otherwise). Each wait for the
# package manager's lock is short, so that a busy lock fails the test rather than its time-out
# killing it half-way.
set -euo pipefail
build=$1
work=$2
version=$3
say() { printf 'package-test: %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "installing a package needs root; skipped"
  exit 77
fi
# grep reads whole listings here: with pipefail, a writer cut short by `grep -q` fails the pipe.
installed_status() { dpkg-query -W -f='${Status}' hx-os-update 2>/dev/null | grep -c ' installed$' || true; }
# Three waits at most (purge, install, purge) stay well inside the test's 300 s.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=45 "$@"; }
# Whatever dpkg still knows of the package (installed, or only its configuration files) is left
# from an earlier run.
left=$(dpkg-query -W -f='${db:Status-Status}' hx-os-update 2>/dev/null || true)
if [ -n "$left" ] && [ "$left" != not-installed ]; then
  say "hx-os-update is on this machine already ($left; left by an earlier run?); removing it first"
  apt_get purge hx-os-update || { say "FAILED: could not remove the hx-os-update on this machine"; exit 1; }
fi

rm -rf "$work"
mkdir -p "$work"
say "building the package"
(cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/hx-os-update_"$version"_*.deb)
dbgsym=$(ls "$work"/hx-os-update-dbgsym_"$version"_*.ddeb)
dpkg-deb --info "$deb"

say "lintian"
lintian --fail-on error --display-info "$deb" 2>&1 | { grep -v 'running with root privileges' || true; } | tee "$work/lintian.txt"
say "lintian: $(grep -c '^E: ' "$work/lintian.txt" || true) errors, $(grep -c '^W: ' "$work/lintian.txt" || true) warnings"

say "the desktop data as installed"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work"/root/usr/share/applications/*.desktop
appstreamcli validate-tree --no-net "$work/root"
# The debug information went into the -dbgsym package.
[ "$(dpkg-deb -c "$dbgsym" | grep -c '/usr/lib/debug/.build-id/.*\.debug$')" -gt 0 ] \
  || { say "no debug files in $dbgsym"; exit 1; }

mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
installed=0
remove() {
  if [ "$installed" -eq 1 ]; then
    apt_get purge hx-os-update >"$work/purge.log" 2>&1 || dpkg --purge hx-os-update || true
  fi
}
trap remove EXIT

say "installing $deb"
installed=1
apt_get install --no-install-recommends "$deb" || { say "FAILED: could not install $deb"; exit 1; }

failed=0
check() { "$@" || { say "FAILED: $*"; failed=1; }; }
check test "$(command -v hx-os-update)" = /usr/bin/hx-os-update
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY hx-os-update --version)
check test "$answer" = "hx-os-update $version"
for f in "${files[@]}"; do
  check test -e "$f"
done
for f in /usr/bin/hx-os-update /lib/udev/rules.d/70-hx-os-update.rules \
         /usr/share/applications/com.tamsel.hx_os_update.desktop \
         /usr/share/metainfo/com.tamsel.hx_os_update.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/hx-os-update.svg \
         /usr/share/icons/hicolor/256x256/apps/hx-os-update.png \
         /usr/share/man/man1/hx-os-update.1.gz /usr/share/doc/hx-os-update/copyright \
         /usr/share/doc/hx-os-update/README.md; do
  check dpkg -S "$f" >/dev/null
done
if [ -e /usr/bin/hx-os-update-cli ]; then
  check test "$(env -u DISPLAY hx-os-update-cli --version)" = "hx-os-update-cli $version"
fi
for program in /usr/bin/hx-os-update*; do
  if [ "$(readelf -S "$program" | grep -c '\.debug_info' || true)" -ne 0 ]; then
    say "FAILED: $program carries debug information"
    failed=1
  fi
done
say "installed and answering: $answer"

say "removing the package"
apt_get purge hx-os-update
installed=0
check test "$(installed_status)" -eq 0
for f in "${files[@]}"; do
  check test ! -e "$f"
done

[ "$failed" -eq 0 ] && say "installed, ran and removed cleanly"
exit "$failed"

#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` writes nothing outside DIR, as root too (where nothing else
# would stop it): every file of its manifest lies in DIR, the udev rule among them
# (DIR/lib/udev/rules.d) with a note on how to put it where udev reads it, and no rule appears
# in udev's own folders. The README lies in DIR/share/doc/hx-os-update, and the installed console
# program's hint about a missing udev rule names that copy.
#   prefix_install_test.sh BUILD_DIR RULE_FILE INSTRUMENT_SIM
set -euo pipefail
build=$1
rule=$2
sim=$3
say() { printf 'prefix-install: %s\n' "$*"; }
work=$(mktemp -d)
prefix=$work/prefix
sim_pid=""
manifest=$build/install_manifest.txt
# cmake --install writes its manifest into the build folder: put back what was there.
[ ! -e "$manifest" ] || cp -p "$manifest" "$work/manifest.saved"
cleanup() {
  [ -z "$sim_pid" ] || { kill -INT "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -f "$manifest"
  [ ! -e "$work/manifest.saved" ] || cp -p "$work/manifest.saved" "$manifest"
  rm -rf "$work"
}
trap cleanup EXIT

# Where udev reads rules: what is there must stay as it is.
udev_dirs=(/etc/udev/rules.d /run/udev/rules.d /lib/udev/rules.d /usr/lib/udev/rules.d /usr/local/lib/udev/rules.d)
before=$(for d in "${udev_dirs[@]}"; do ls -l --time-style=+%s.%N "$d/$rule" 2>/dev/null || true; done)

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; say "FAILED: cmake --install"; exit 1; }

failed=0
fail() { say "FAILED: $*"; failed=1; }
while IFS= read -r file; do
  case $file in
    "$prefix"/*) ;;
    *) fail "installed outside the prefix: $file" ;;
  esac
done <"$manifest"
after=$(for d in "${udev_dirs[@]}"; do ls -l --time-style=+%s.%N "$d/$rule" 2>/dev/null || true; done)
[ "$before" = "$after" ] || fail "a udev folder of the system changed: $after"

for f in bin/hx-os-update bin/hx-os-update-cli "lib/udev/rules.d/$rule" \
         share/doc/hx-os-update/README.md share/doc/hx-os-update/docs/failures/window-bad-crc.png \
         share/man/man1/hx-os-update-cli.1.gz share/applications/com.tamsel.hx_os_update.desktop; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
grep -q "sudo install -m 644 $prefix/lib/udev/rules.d/$rule /etc/udev/rules.d/" "$work/install.log" \
  || { cat "$work/install.log"; fail "the install did not say how to put the udev rule in place"; }

# The installed program, refused by an instrument for want of the rule, points to the installed README.
"$sim" --no-permission --timeout 60 --env-file "$work/sim-env.sh" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  [ -s "$work/sim-env.sh" ] || ! kill -0 "$sim_pid" 2>/dev/null || sleep 0.1
done
[ -s "$work/sim-env.sh" ] || { cat "$work/sim.log"; say "FAILED: instrument-sim did not start"; exit 1; }
# Root's file access override would open the instrument all the same.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --bounding-set -dac_override,-dac_read_search --)
set +e
(set -a; source "$work/sim-env.sh"; env -u DISPLAY "${as_user[@]}" "$prefix/bin/hx-os-update-cli" list) \
  >"$work/cli.out" 2>"$work/cli.err" </dev/null
status=$?
set -e
[ "$status" -eq 6 ] || fail "hx-os-update-cli list ended with $status, not 6 (unusable): $(cat "$work/cli.err")"
grep -q "^Hint: .*\"Using a real instrument\" in $prefix/share/doc/hx-os-update/README.md says how" "$work/cli.err" \
  || fail "the hint does not name the installed README: $(cat "$work/cli.err")"

[ "$failed" -eq 0 ] && say "everything installed into $prefix, nothing outside it"
exit "$failed"

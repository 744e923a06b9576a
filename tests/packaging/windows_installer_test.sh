#!/usr/bin/env bash
# The Windows installer under wine, as a user meets it, silently:
#   windows_installer_test.sh WINE-RUN BUILD_DIR WORK_DIR INSTALLER VERSION
#   1. `cpack -G NSIS` builds it (INSTALLER, hx-os-update-<version>-win64.exe);
#   2. `INSTALLER /S /D=...` installs both programs, the Start-menu entry and the uninstaller,
#      and registers it with Windows' list of programs; the installed console program answers;
#   3. the uninstaller (/S) removes all of it again.
# Runs in the wine prefix of the test run (scripts/wine-run.sh), which the run removes at its end.
set -euo pipefail
wine_run=$1 build=$2 work=$3 installer=$4 version=$5
say() { printf 'installer-test: %s\n' "$*"; }
product="Vell Karsto HX OS Update"
prefix=$("$wine_run" --prefix)
# NSIS takes /D= only unquoted, and wine quotes an argument that holds a space: a folder
# without one.
target_win='C:\hx-installer-test\VellKarstoHX'
target=$prefix/drive_c/hx-installer-test/VellKarstoHX

rm -rf "$work" "$prefix/drive_c/hx-installer-test"
mkdir -p "$work"
say "building the installer"
(cd "$build" && cpack -G NSIS -B "$work") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
[ -f "$work/$installer" ] || { say "FAILED: cpack made no $installer"; ls "$work"; exit 1; }
cp "$work/$installer" "$build/$installer"

# The links of the Start menu, wherever the installer puts them (all users, or this user).
start_menu_links() {
  find "$prefix/drive_c" -path '*Start Menu/Programs/*' -iname '*.lnk' -path "*$product*" 2>/dev/null || true
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$product"

failed=0
fail() { say "FAILED: $*"; failed=1; }

say "installing silently into $target_win"
"$wine_run" "$work/$installer" /S "/D=$target_win" || fail "the installer ended with status $?"
for f in bin/hx-os-update.exe bin/hx-os-update-cli.exe Uninstall.exe; do
  [ -f "$target/$f" ] || fail "$f is not installed"
done
links=$(start_menu_links)
grep -q "/$product.lnk$" <<<"$links" || fail "no Start-menu entry \"$product\" (links: ${links:-none})"
"$wine_run" reg query "$uninstall_key" >/dev/null 2>&1 || fail "Windows' list of programs does not name it"
answer=$("$wine_run" "$target/bin/hx-os-update-cli.exe" --version | tr -d '\r') || true
[ "$answer" = "hx-os-update-cli $version" ] || fail "the installed console program says \"$answer\""

say "uninstalling silently"
# The uninstaller copies itself away and goes on from there: wait for the files to go.
"$wine_run" "$target/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 1 60); do
  [ -e "$target/bin/hx-os-update.exe" ] || [ -e "$target/Uninstall.exe" ] || [ -n "$(start_menu_links)" ] || break
  sleep 1
done
[ ! -e "$target" ] || fail "left behind: $(cd "$target" && find . -mindepth 1 | head -n 5 | tr '\n' ' ')"
[ -z "$(start_menu_links)" ] || fail "Start-menu entries left behind: $(start_menu_links)"
if "$wine_run" reg query "$uninstall_key" >/dev/null 2>&1; then
  fail "Windows' list of programs still names it"
fi
rm -rf "$prefix/drive_c/hx-installer-test"
[ "$failed" -eq 0 ] || exit 1
say "installed, answered and uninstalled: $build/$installer"

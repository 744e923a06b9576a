#!/usr/bin/env bash
# scripts/ctest-tally.sh on a ctest run kept in canned/: one test passed, one failed, one program
# missing (a failure, never a skip), a skip by exit status 77 that the list expects, a googletest
# skip that it does not, and a disabled test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '# comment lines and blank ones are ignored\n\npackaging.*  installing needs root\n' >"$work/expected"

actual=$(bash "$here/../../scripts/ctest-tally.sh" "$here/canned/ctest-output.txt" "$here/canned/LastTest.log" \
         "$work/expected")
expected='counts 1 2 3 2
skipped packaging.deb: package-test: installing a package needs root; skipped
skipped Steps/Clock.Ends/Back: setting the clock needs root (not expected)
skipped dis: disabled (not expected)'
if [ "$actual" != "$expected" ]; then
  printf 'ctest-tally: expected\n%s\ngot\n%s\n' "$expected" "$actual"
  exit 1
fi

# With nothing expected, every skip is unexpected; a run without skips counts none.
actual=$(bash "$here/../../scripts/ctest-tally.sh" "$here/canned/ctest-output.txt" "$here/canned/LastTest.log" /dev/null)
[ "${actual%%$'\n'*}" = "counts 1 2 3 3" ] || { echo "ctest-tally: with no expected skips: $actual"; exit 1; }
printf '100%% tests passed, 0 tests failed out of 7\n' >"$work/clean"
actual=$(bash "$here/../../scripts/ctest-tally.sh" "$work/clean" /nonexistent /dev/null)
[ "$actual" = "counts 7 0 0 0" ] || { echo "ctest-tally: a clean run: $actual"; exit 1; }
echo "ctest-tally: passed, failed and skipped counted apart; unexpected skips named"

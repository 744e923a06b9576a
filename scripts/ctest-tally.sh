#!/usr/bin/env bash
# Counts one ctest run:  ctest-tally.sh CTEST_OUTPUT LAST_TEST_LOG EXPECTED_SKIPS
#   CTEST_OUTPUT    what ctest printed (its summary and the lists of tests that failed or did not run)
#   LAST_TEST_LOG   the build folder's Testing/Temporary/LastTest.log (every test's own output)
#   EXPECTED_SKIPS  the skips that may happen (tests/expected-skips)
# Prints "counts PASSED FAILED SKIPPED UNEXPECTED", then one line per skipped test:
# "skipped NAME: REASON", with " (not expected)" where no line of EXPECTED_SKIPS names it.
# ctest itself counts a skipped test among those that passed; here it is counted apart.
set -euo pipefail
output=$1
last_log=$2
expected=$3
[ -f "$last_log" ] || last_log=/dev/null

summary=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$output" | tail -n 1 || true)
total=0 failed=0
if [ -n "$summary" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
fi

# "The following tests did not run:" lists "<number> - <name> (Skipped)" or "(Disabled)"; a
# disabled test is not in ctest's total.
mapfile -t not_run < <(awk '
  /^The following tests did not run:/ { inside = 1; next }
  inside && /^[ \t]+[0-9]+ - .* \((Skipped|Disabled)\)$/ { sub(/^[ \t]+[0-9]+ - /, ""); print; next }
  inside { inside = 0 }' "$output")

# Why a test skipped: the line after googletest's "Skipped", else the last line that says so,
# else its last line.
reason() {
  awk -v name="$1" '
    index($0, "\"" name "\" start time:") == 1 { mine = 1; next }
    mine && /^<end of output>$/ { exit }
    mine && /^Output:$/ { out = 1; getline; next }
    mine && out {
      if (after_skipped) { if ($0 != "") { told = $0; after_skipped = 0 } }
      else if ($0 ~ /: Skipped$/) after_skipped = 1
      else if (tolower($0) ~ /skip/ && $0 !~ /^\[  SKIPPED \]/) said = $0
      if ($0 != "") last = $0
    }
    END { print (told != "" ? told : said != "" ? said : last != "" ? last : "no reason given") }' "$last_log"
}

is_expected() {
  local name=$1 pattern _
  while read -r pattern _; do
    [ -n "$pattern" ] && [ "${pattern:0:1}" != "#" ] || continue
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    [[ $name == $pattern ]] && return 0
  done <"$expected"
  return 1
}

skipped=0 unexpected=0 counted=0 lines=()
for entry in "${not_run[@]}"; do
  name=${entry% (*}
  kind=${entry##* (}
  skipped=$((skipped + 1))
  if [ "$kind" = "Skipped)" ]; then
    counted=$((counted + 1))
    why=$(reason "$name")
  else
    why="disabled"
  fi
  if is_expected "$name"; then
    lines+=("skipped $name: $why")
  else
    unexpected=$((unexpected + 1))
    lines+=("skipped $name: $why (not expected)")
  fi
done

echo "counts $((total - failed - counted)) $failed $skipped $unexpected"
[ ${#lines[@]} -eq 0 ] || printf '%s\n' "${lines[@]}"

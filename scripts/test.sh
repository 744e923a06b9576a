#!/usr/bin/env bash
# Builds the tool and passes its tests on a fresh Debian 12 machine:
#   1. installs what is missing (apt-get),
#   2. normal build, whole test suite,
#   3. ASan+UBSan build, whole test suite but the soak (it runs in the normal build),
#   4. TSan build of only the transport and end-to-end tests, which it then runs,
#   5. each fuzz target for a short bounded run (clang 14, ASan+UBSan), two at a time,
#   6. the Windows programs and installer, cross-built (scripts/build-windows.sh), with their
#      tests under wine in a wine prefix made for the run and removed at its end.
# Set STAGES to a subset of "normal asan tsan fuzz windows" to run fewer (default: all);
# FUZZ_SECONDS sets each fuzz run.
# JOBS sets the parallel builds (default: the cores), TEST_JOBS the parallel tests (default: twice
# the cores, as most tests wait on the simulated instrument, timers and X servers: at one test
# per core the machine's cores were half idle).
# Passed, failed and skipped tests are counted apart, and every skip is listed with its reason;
# with CI=true a skip that tests/expected-skips does not name fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

STAGES=${STAGES:-"normal asan tsan fuzz windows"}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((2 * JOBS))}

bash scripts/install-deps.sh

passed=0
failed=0
skipped=0
unexpected_skips=0
summary=()
failures=()
skips=()

run_ctest() {  # build-dir label-args...
  local dir=$1; shift
  local log="$dir/ctest.log"
  set +e
  # Every label gives its tests their own time-out (tests/CMakeLists.txt); this one catches the rest.
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j "$TEST_JOBS" "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line tally counts npass nfail nskip nunexpected
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  tally=$(bash scripts/ctest-tally.sh "$log" "$dir/Testing/Temporary/LastTest.log" tests/expected-skips)
  read -r counts npass nfail nskip nunexpected <<<"$tally"
  passed=$((passed + npass))
  failed=$((failed + nfail))
  skipped=$((skipped + nskip))
  unexpected_skips=$((unexpected_skips + nunexpected))
  if [ -z "$line" ] && [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  while IFS= read -r l; do skips+=("$dir: $l"); done < <(tail -n +2 <<<"$tally")
  summary+=("$dir: rc=$rc ${line}, $nskip skipped")
  # The failures' own output again, next to the summary, where a log cut to its end still shows it.
  if [ "$nfail" -gt 0 ] || [ "$rc" -ne 0 ]; then
    failures+=("== failed in $dir:")
    while IFS= read -r l; do failures+=("$l"); done < <(awk '
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+:/ { keep = ($0 ~ /\*\*\*|Failed|Timeout/ && $0 !~ /\*\*\*Skipped|\(Disabled\)/) }
      /^ +Start +[0-9]+:/ { next }
      /tests passed,/ { keep = 0 }
      /The following tests FAILED/ { keep = 1 }
      /^Errors while running/ { keep = 0 }
      keep { gsub(/ \.\.\.+/, " ..."); print substr($0, 1, 300) }' "$log" | tail -n 60)
  fi
  return 0
}

configure_build() {  # dir cmake-args... [--target name]
  local dir=$1; shift
  local args=() target=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ]; then target=(--target "$2"); shift 2; else args+=("$1"); shift; fi
  done
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}"
  cmake --build "$dir" -j "$JOBS" "${target[@]}"
}

run_fuzz() {  # executable name: a bounded run on a copy of the seed corpus
  local fz=$1 name=$2 work
  local corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  local rc=0
  ASAN_OPTIONS=detect_leaks=1 "$fz" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    "$work" >"build-fuzz/$name.log" 2>&1 || rc=$?
  rm -rf "$work"
  return $rc
}

wait_fuzz() {  # pid name
  if wait "$1"; then
    passed=$((passed + 1)); summary+=("$2: clean for ${FUZZ_SECONDS}s")
  else
    failed=$((failed + 1)); summary+=("$2: FAILED (build-fuzz/$2.log)")
    tail -n 40 "build-fuzz/$2.log"
  fi
}

run_start=$SECONDS
for stage in $STAGES; do
  stage_start=$SECONDS
  case $stage in
    normal)
      configure_build build
      run_ctest build
      ;;
    asan)
      configure_build build-asan -DSANITIZE=address,undefined -DBUILD_BENCHMARKS=OFF
      ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan -LE soak
      ;;
    tsan)
      configure_build build-tsan -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF --target thread_tests
      tsan_opts="halt_on_error=1:second_deadlock_stack=1"
      [ -f tests/tsan.supp ] && tsan_opts="$tsan_opts:suppressions=$top/tests/tsan.supp"
      TSAN_OPTIONS=$tsan_opts run_ctest build-tsan -L 'transport|e2e'
      ;;
    fuzz)
      configure_build build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF -DSANITIZE=address,undefined \
        --target fuzzers
      # Two at a time: each run is single-threaded and bounded by its time, not by the work.
      fuzz_pids=()
      fuzz_names=()
      for fz in build-fuzz/fuzz/fuzz_*; do
        [ -x "$fz" ] || continue
        name=$(basename "$fz")
        if [ ${#fuzz_pids[@]} -ge "$JOBS" ]; then
          wait_fuzz "${fuzz_pids[0]}" "${fuzz_names[0]}"
          fuzz_pids=("${fuzz_pids[@]:1}")
          fuzz_names=("${fuzz_names[@]:1}")
        fi
        run_fuzz "$fz" "$name" &
        fuzz_pids+=($!)
        fuzz_names+=("$name")
      done
      for i in "${!fuzz_pids[@]}"; do wait_fuzz "${fuzz_pids[$i]}" "${fuzz_names[$i]}"; done
      ;;
    windows)
      # One wine prefix for the whole stage (8-10 s and 700 MB to make), with a server that the
      # programs share, removed at the end whatever happens.
      wine_dir=$(mktemp -d /tmp/hx-wine-ci.XXXXXX)
      export WINEPREFIX=$wine_dir/prefix
      trap 'bash scripts/wine-run.sh --stop --remove; rm -rf "$wine_dir"' EXIT
      bash scripts/wine-run.sh --start
      bash scripts/build-windows.sh build-windows
      run_ctest build-windows
      bash scripts/wine-run.sh --stop --remove
      rm -rf "$wine_dir"
      trap - EXIT
      unset WINEPREFIX
      ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  summary+=("stage $stage: $((SECONDS - stage_start)) s (build and tests)")
done
summary+=("all stages: $((SECONDS - run_start)) s")

[ ${#failures[@]} -eq 0 ] || printf '%s\n' "${failures[@]}"
[ ${#skips[@]} -eq 0 ] || printf '%s\n' "${skips[@]}"
printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed, $skipped skipped"
if [ "${CI:-}" = true ] && [ "$unexpected_skips" -gt 0 ]; then
  echo "ERROR: $unexpected_skips tests skipped that tests/expected-skips does not expect; in CI a skip" \
       "that is not expected fails the run (make the test run, or add it there with the reason)"
  exit 1
fi
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Runs the test suites while a CPU stressor keeps every core busy, several times, and reports the failures: the
# suite as shipped, under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer (the build
# folders and options of scripts/test.sh). A test that fails only here is a real fault of the test or the program.
# The builds are made first, without the stressor; then each run goes through the suites in turn with it. Prints
# one line per suite and run, then per suite the runs, the failed runs, the failures and the tests that failed
# with how often, and the sanitizer reports; exits 1 on any failure. Not part of scripts/test.sh or .ci/run (it
# takes a multiple of their time).
# Usage: scripts/stress.sh [RUNS]   (default 3)
#   KORVAN_STRESS_SUITES  the suites, of "plain asan tsan" (default all three)
#   KORVAN_STRESS_CPUS    the stressor's CPU workers (default: one per core)
#   KORVAN_STRESS_LOGS    where each run's ctest output is kept (default build-stress-logs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-3}"
suites="${KORVAN_STRESS_SUITES:-plain asan tsan}"
cpus="${KORVAN_STRESS_CPUS:-$(nproc)}"
logs="${KORVAN_STRESS_LOGS:-$root/build-stress-logs}"

"$root/scripts/install-deps.sh"
mkdir -p "$logs"

build_dir() {
  case "$1" in
    plain) echo "$root/build-tests" ;;
    asan) echo "$root/build-asan" ;;
    tsan) echo "$root/build-tsan" ;;
    *) echo "stress: unknown suite $1 (plain, asan, tsan)" >&2; exit 2 ;;
  esac
}

build_options() {
  case "$1" in
    plain) ;;
    asan) echo "-DKORVAN_SANITIZER=address -DCMAKE_BUILD_TYPE=Debug" ;;
    tsan) echo "-DKORVAN_SANITIZER=thread -DCMAKE_BUILD_TYPE=Debug" ;;
  esac
}

# In a subshell: each suite's sanitizer options stay its own.
run_suite() (
  suite="$1"
  log="$2"
  dir="$(build_dir "$suite")"
  case "$suite" in
    asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
    tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ;;
  esac
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300 >"$log" 2>&1
)

for suite in $suites; do
  echo "== building $suite"
  # shellcheck disable=SC2046
  "$root/scripts/build.sh" "$(build_dir "$suite")" $(build_options "$suite") >/dev/null
done

stress-ng --cpu "$cpus" --timeout 0 --quiet &
stressor=$!
trap 'kill "$stressor" 2>/dev/null || true; wait "$stressor" 2>/dev/null || true' EXIT
echo "== stress-ng --cpu $cpus is running (pid $stressor)"

declare -A failed_runs failures reports
for suite in $suites; do
  failed_runs[$suite]=0
  failures[$suite]=0
  reports[$suite]=0
done

for run in $(seq 1 "$runs"); do
  for suite in $suites; do
    log="$logs/run$run-$suite.log"
    started=$(date +%s)
    status=passed
    run_suite "$suite" "$log" || status=failed
    failed_here=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -cE '^[[:space:]]+[0-9]+ - ' || true)
    reports_here=$(grep -cE 'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:' \
      "$log" || true)
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
    [ -n "$summary" ] || summary="no ctest summary (see the log)"
    if [ "$status" = failed ] && [ "$failed_here" -eq 0 ]; then
      failed_here=1 # ctest itself failed
    fi
    [ "$failed_here" -eq 0 ] || failed_runs[$suite]=$((failed_runs[$suite] + 1))
    failures[$suite]=$((failures[$suite] + failed_here))
    reports[$suite]=$((reports[$suite] + reports_here))
    printf 'run %d %-5s %-6s %4d s  %s; %d sanitizer report(s); log %s\n' "$run" "$suite" "$status" \
      $(($(date +%s) - started)) "$summary" "$reports_here" "$log"
  done
done

echo "== summary: $runs run(s) with every core busy ($cpus CPU workers), load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for suite in $suites; do
  printf '%-5s runs %d, failed runs %d, failed tests %d, sanitizer reports %d\n' "$suite" "$runs" \
    "${failed_runs[$suite]}" "${failures[$suite]}" "${reports[$suite]}"
  if [ "${failures[$suite]}" -gt 0 ] || [ "${reports[$suite]}" -gt 0 ]; then
    status=1
    # Each failed test with the number of runs it failed in.
    cat "$logs"/run*-"$suite".log | sed -n '/The following tests FAILED:/,/^Errors while running/p' |
      grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+[0-9]+ - //' | sort | uniq -c | sed 's/^/   /'
  fi
done
exit "$status"

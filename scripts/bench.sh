#!/usr/bin/env bash
# Builds the benchmark programs and measures the updater against the limits it can reach, on the virtual device
# under a virtual display: the subprocess runner, the USB and serial queries, the connect page
# with a slow registry tool (the macOS queries), then complete Korvan 50 runs,
# start-up, memory and idle cost beside a bare JUCE window program built with the same flags, and how long closing
# the window takes in each page and task (it must close within a second). Prints one line per
# figure with its goal and appends everything to the results file. Not part of scripts/test.sh.
# Usage: scripts/bench.sh [RESULTS_FILE]   (default BUILD_DIR/bench-results.txt; BUILD_DIR: KORVAN_BENCH_BUILD or
#                                            build-bench; the build uses KORVAN_JOBS jobs, default all cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${KORVAN_BENCH_BUILD:-$root/build-bench}"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$dir" >/dev/null
cmake --build "$dir" -j "${KORVAN_JOBS:-$(nproc)}" --target korvan_flow_bench korvan_runner_bench usb_bench \
  korvan_connect_bench korvan_flow_tests_sample
results="${1:-$dir/bench-results.txt}"

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD), $(nproc) cores" | tee -a "$results"
echo "-- subprocess runner (median of 31 runs each)" | tee -a "$results"
"$dir/korvan_runner_bench" 31 | tee -a "$results"
echo "-- USB and serial queries" | tee -a "$results"
"$dir/usb_bench" | tee -a "$results"
echo "-- the connect page with the macOS registry queries and a slow registry tool" | tee -a "$results"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/korvan_connect_bench" | tee -a "$results"
echo "-- the updater on the virtual device" | tee -a "$results"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/korvan_flow_bench" --results "$results"
echo "-- closing the window in each page and task (the flow tests' Flow/WindowClose cases, one at a time)" |
  tee -a "$results"
# Each case prints "[ MEASURE  ] closed in NAME after MS ms"; the figure is the slowest case.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" -R '^Flow/WindowClose\.' -V -j 1 --timeout 300 |
  sed -n 's/.*\[ MEASURE  \] closed in \([^ ]*\) after \([0-9.]*\) ms.*/\1 \2/p' | sort -k2 -g |
  awk '{ name[NR] = $1; ms[NR] = $2 }
       END {
         if (NR == 0) { print "window closing: no case measured"; exit 1 }
         printf "window closing, slowest case %8.1f ms      (goal < 1000 ms)        %s   [%s; median %.1f ms of %d cases]\n",
           ms[NR], ms[NR] < 1000 ? "met" : "MISSED", name[NR], ms[int((NR + 1) / 2)], NR
       }' | tee -a "$results"
echo "results appended to $results"

#!/usr/bin/env bash
# Builds the benchmark programs and measures the updater against the limits it can reach, on the virtual device
# under a virtual display: the subprocess runner, the USB and serial queries, the connect page
# with a slow registry tool (the macOS queries), then complete Korvan 50 runs,
# start-up, memory and idle cost beside a bare JUCE window program built with the same flags. Prints one line per
# figure with its goal and appends everything to the results file. Not part of scripts/test.sh.
# Usage: scripts/bench.sh [RESULTS_FILE]   (default BUILD_DIR/bench-results.txt; BUILD_DIR: KORVAN_BENCH_BUILD or
#                                            build-bench; the build uses KORVAN_JOBS jobs, default all cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${KORVAN_BENCH_BUILD:-$root/build-bench}"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$dir" >/dev/null
cmake --build "$dir" -j "${KORVAN_JOBS:-$(nproc)}" --target korvan_flow_bench korvan_runner_bench usb_bench \
  korvan_connect_bench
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
echo "results appended to $results"

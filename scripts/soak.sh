#!/usr/bin/env bash
# Long use: many consecutive complete runs on the virtual device in one updater process, printing its open
# descriptors, threads and resident size after each run and a summary; fails when a run does not finish or
# descriptors, threads or memory grow after the first run. (scripts/test.sh runs a four-run form.)
# Usage: scripts/soak.sh [RUNS]   (default 50; build folder and jobs as for scripts/bench.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${KORVAN_BENCH_BUILD:-$root/build-bench}"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$dir" >/dev/null
cmake --build "$dir" -j "${KORVAN_JOBS:-$(nproc)}" --target korvan_flow_bench
results="$dir/soak-results.txt"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD)" >>"$results"
xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/korvan_flow_bench" --soak "${1:-50}" --check --results "$results"
echo "results appended to $results"

#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz and runs
# each on its seed corpus in fuzz/corpus. Any crash, sanitizer report or failed check fails the script; the
# input that caused it is kept in build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [--long [SECONDS]] [TARGET...]
#   default        20000 runs per target, one after the other (the short run of scripts/test.sh)
#   --long [S]     S seconds per target (default 600), up to 4 targets at a time; new inputs are kept in
#                  build-fuzz/corpus/<target>/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/build-fuzz"

long=0
seconds=600
if [ "${1:-}" = "--long" ]; then
  long=1
  shift
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds="$1"
    shift
  fi
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for d in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DKORVAN_FUZZ=ON -DKORVAN_BUILD_TESTS=OFF \
  -DKORVAN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" --target korvan_fuzz -j 4

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# run TARGET LOG ARGS...: one fuzzing run; its corpus folders are the seeds, and in long runs a kept folder.
run() {
  local target="$1" log="$2"
  shift 2
  local findings="$dir/findings/$target"
  mkdir -p "$findings"
  # libFuzzer adds the inputs it finds to the first folder: never the seeds in the source tree.
  local kept="$dir/corpus/$target"
  if [ "$long" -eq 0 ]; then
    kept="$dir/corpus-short/$target"
    rm -rf "$kept"
  fi
  mkdir -p "$kept"
  local corpora=("$kept" "$root/fuzz/corpus/$target")
  "$dir/fuzz/$target" -artifact_prefix="$findings/" -print_final_stats=1 "$@" "${corpora[@]}" >"$log" 2>&1
}

# report TARGET LOG STATUS: one line per target; the end of the log when it failed.
report() {
  local runs
  runs="$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$2" | grep -o '[0-9]*$' || true)"
  if [ "$3" -eq 0 ]; then
    echo "fuzz $1: ${runs:-?} runs, nothing found"
  else
    echo "fuzz $1: FAILED after ${runs:-?} runs (inputs in $dir/findings/$1/)"
    tail -n 40 "$2"
  fi
}

mkdir -p "$dir/logs"
failed=0
if [ "$long" -eq 0 ]; then
  for t in "${targets[@]}"; do
    status=0
    run "$t" "$dir/logs/$t.log" -runs=20000 || status=$?
    report "$t" "$dir/logs/$t.log" "$status"
    [ "$status" -eq 0 ] || failed=1
  done
else
  # At most four at a time: others build and test on this machine too.
  pids=()
  names=()
  for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do sleep 1; done
    run "$t" "$dir/logs/$t.log" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 &
    pids+=("$!")
    names+=("$t")
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    report "${names[$i]}" "$dir/logs/${names[$i]}.log" "$status"
    [ "$status" -eq 0 ] || failed=1
  done
fi
exit "$failed"

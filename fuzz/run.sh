#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a bounded time and fails on
# any crash, leak, timeout or memory blow-up.
#
#   bash fuzz/run.sh [BUILD]          (BUILD defaults to build-fuzz)
#
# Settings from the environment:
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (10)
#   FUZZ_RSS_MB   memory limit per target, also the largest single malloc (2048)
#   FUZZ_JOBS     targets run side by side (default: number of CPUs)
#
# A target's extra libFuzzer flags, if any, stand in
# <tool>/fuzz_corpus/<target>.args (for example -max_len=5121).
# The seeds in <tool>/fuzz_corpus/<target>/ are copied to a scratch corpus
# under BUILD/fuzz-run/<target>/, so a run never changes the repository.
# A crashing input lands there as crash-*, leak-*, timeout-* or oom-*;
# it belongs in the tool's tests as a regression case.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
secs=${FUZZ_SECONDS:-30}
hang=${FUZZ_TIMEOUT:-10}
rss=${FUZZ_RSS_MB:-2048}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

bindir=$build/fuzz
shopt -s nullglob
targets=("$bindir"/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz targets in $bindir (configure with CC=clang CXX=clang++ -DKIT_FUZZ=ON and build)" >&2
  exit 1
fi

work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work"

runone() {
  local exe=$1 name
  name=$(basename "$exe")
  local dir=$work/$name
  mkdir -p "$dir/corpus"
  local seeds=("$root"/*/fuzz_corpus/"$name")
  if [ ${#seeds[@]} -gt 0 ] && [ -d "${seeds[0]}" ]; then
    cp -R "${seeds[0]}"/. "$dir/corpus/"
  fi
  local extra=()
  local argsfile=("$root"/*/fuzz_corpus/"$name".args)
  if [ ${#argsfile[@]} -gt 0 ] && [ -f "${argsfile[0]}" ]; then
    read -r -a extra <"${argsfile[0]}"
  fi
  local rc=0
  timeout $((secs + 120)) "$exe" -max_total_time="$secs" -timeout="$hang" \
    -rss_limit_mb="$rss" -malloc_limit_mb="$rss" -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="$dir/" ${extra[@]+"${extra[@]}"} "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

running=0
for exe in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  runone "$exe" &
  running=$((running + 1))
done
wait || true

failed=0
printf '%-32s %6s %12s %8s %8s %8s\n' target status executions cov ft corpus | tee "$work/summary.txt"
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  dir=$work/$name
  rc=$(cat "$dir/rc" 2>/dev/null || echo 99)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2 || true)
  corp=$(find "$dir/corpus" -type f | wc -l)
  status=ok
  if [ "$rc" != 0 ]; then status=FAIL; failed=1; fi
  printf '%-32s %6s %12s %8s %8s %8s\n' "$name" "$status" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corp" | tee -a "$work/summary.txt"
done

if [ "$failed" != 0 ]; then
  for exe in "${targets[@]}"; do
    name=$(basename "$exe")
    dir=$work/$name
    if [ "$(cat "$dir/rc" 2>/dev/null || echo 99)" != 0 ]; then
      echo "==== $name failed (exit $(cat "$dir/rc" 2>/dev/null)); log $dir/log" >&2
      tail -n 60 "$dir/log" >&2
      for a in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
        echo "input kept: $a" >&2
      done
    fi
  done
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} targets, ${secs}s each (details in $work)"

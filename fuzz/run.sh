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
# <tool>/fuzz_corpus/<target>.args (for example -max_len=5121), and its
# dictionary in <tool>/fuzz_corpus/<target>.dict.
# The seeds in <tool>/fuzz_corpus/<target>/ are copied to a scratch corpus
# under BUILD/fuzz-run/<target>/, so a run never changes the repository.
# A crashing input lands there as crash-*, leak-*, timeout-* or oom-*;
# it belongs in the tool's tests as a regression case.  The table at the end
# (also in BUILD/fuzz-run/summary.txt) gives each target's executions,
# executions a second, coverage (cov), features (ft) and faults.
# (fuzz/long.sh is the long campaign.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/fuzz/targets.sh"
secs=${FUZZ_SECONDS:-30}
findtargets fuzz/run.sh "configure with CC=clang CXX=clang++ -DKIT_FUZZ=ON and build" "${1:-}"

work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work"

runone() {
  local exe=$1 name
  name=$(basename "$exe")
  local dir=$work/$name seeds
  mkdir -p "$dir/corpus"
  seeds=$(seeddir "$name")
  if [ -n "$seeds" ]; then cp -R "$seeds"/. "$dir/corpus/"; fi
  local extra=()
  targetflags "$name" >"$dir/flags"
  mapfile -t extra <"$dir/flags"
  local rc=0
  timeout $((secs + 120)) "$exe" -max_total_time="$secs" -timeout="$hang" \
    -rss_limit_mb="$rss" -malloc_limit_mb="$rss" -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="$dir/" ${extra[@]+"${extra[@]}"} "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

sidebyside "$jobs" runone "${targets[@]}"

if ! writetable; then
  showfailures "${targets[@]}"
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} targets, ${secs}s each (details in $work)"

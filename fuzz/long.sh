#!/bin/bash
# The long fuzzing campaign (make fuzz-long): every target of a fuzz build,
# side by side over the cores, each until 10^7 executions or a time given,
# on a corpus of its own kept in the build folder between campaigns.
#
#   bash fuzz/long.sh [BUILD]           run the campaign (BUILD: build-fuzz)
#   bash fuzz/long.sh --seeds [BUILD]   add to each target's committed seeds
#                                       the inputs of its long corpus that
#                                       reach coverage the seeds do not
#
# Settings from the environment:
#   FUZZ_RUNS     executions per target (default 10000000)
#   FUZZ_TIME     seconds per target at most (default: no limit)
#   FUZZ_JOBS     targets run side by side (default: number of CPUs)
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (10)
#   FUZZ_RSS_MB   memory limit per target, also the largest single malloc (2048)
#
# Each target works in BUILD/fuzz-long/<target>/: its corpus in corpus/
# (first filled from <tool>/fuzz_corpus/<target>/, then grown by every
# campaign; the committed seeds are read too, never written), its log, and
# any input that crashed, leaked, hung or ran out of memory (crash-*,
# leak-*, timeout-*, oom-*; moved to earlier/ when the next campaign
# starts).  The campaign changes nothing in the
# repository; --seeds does, and only in the seed folders (libFuzzer's
# -merge=1 counting edges alone, -use_counters=0, so an input goes in only
# when it reaches code the seeds do not: a handful of small files, where
# counting how often each edge runs would add hundreds).  The table at
# the end is also in BUILD/fuzz-long/summary.txt; any fault fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/fuzz/targets.sh"
mode=campaign
if [ "${1:-}" = --seeds ]; then
  mode=seeds
  shift
fi
runs=${FUZZ_RUNS:-10000000}
limit=${FUZZ_TIME:-}
findtargets fuzz/long.sh "make fuzz-long builds them" "${1:-}"
work=$build/fuzz-long
mkdir -p "$work"

flagsof() {
  local dir=$1 name=$2
  targetflags "$name" >"$dir/flags"
}

# --seeds: the long corpus merged into the committed seeds.
mergeone() {
  local exe=$1 name dir seeds before after
  name=$(basename "$exe")
  dir=$work/$name
  seeds=$(seeddir "$name")
  if [ -z "$seeds" ] || [ ! -d "$dir/corpus" ]; then
    echo "$name: no long corpus or no seed folder, nothing merged" >"$dir.merge"
    return 0
  fi
  flagsof "$dir" "$name"
  local extra=()
  mapfile -t extra < <(grep -v '^-dict=' "$dir/flags" || true)
  before=$(find "$seeds" -type f | wc -l)
  local rc=0
  "$exe" -merge=1 -use_counters=0 -timeout="$hang" -rss_limit_mb="$rss" -malloc_limit_mb="$rss" -close_fd_mask=1 \
    ${extra[@]+"${extra[@]}"} "$seeds" "$dir/corpus" >"$dir/merge.log" 2>&1 || rc=$?
  after=$(find "$seeds" -type f | wc -l)
  if [ "$rc" != 0 ]; then
    echo "$name: merge failed (exit $rc), log $dir/merge.log" >"$dir.merge"
  else
    echo "$name: $((after - before)) new seeds in ${seeds#"$root"/}" >"$dir.merge"
  fi
}

if [ "$mode" = seeds ]; then
  for exe in "${targets[@]}"; do mkdir -p "$work/$(basename "$exe")"; done
  sidebyside "$jobs" mergeone "${targets[@]}"
  failed=0
  for exe in "${targets[@]}"; do
    cat "$work/$(basename "$exe").merge"
    if grep -q 'merge failed' "$work/$(basename "$exe").merge"; then failed=1; fi
    rm -f "$work/$(basename "$exe").merge"
  done
  echo "Look at the new seeds (git status), keep them small, and commit those worth keeping."
  exit "$failed"
fi

runone() {
  local exe=$1 name
  name=$(basename "$exe")
  local dir=$work/$name seeds
  mkdir -p "$dir/corpus"
  rm -f "$dir/log" "$dir/rc"
  # What an earlier campaign kept stays, out of the way of this one's.
  local a
  faultsin "$dir" | while read -r a; do
    mkdir -p "$dir/earlier"
    mv "$a" "$dir/earlier/"
  done
  seeds=$(seeddir "$name")
  local readonly=()
  if [ -n "$seeds" ]; then
    # The first campaign starts from the seeds; later ones read them beside
    # the corpus, so seeds committed since are tried too.
    if [ -z "$(ls -A "$dir/corpus")" ]; then cp -R "$seeds"/. "$dir/corpus/"; fi
    readonly=("$seeds")
  fi
  flagsof "$dir" "$name"
  local extra=() timed=() wall=()
  mapfile -t extra <"$dir/flags"
  if [ -n "$limit" ]; then
    timed=(-max_total_time="$limit")
    wall=(timeout $((limit + 300)))
  fi
  local rc=0
  ${wall[@]+"${wall[@]}"} "$exe" -runs="$runs" ${timed[@]+"${timed[@]}"} -timeout="$hang" \
    -rss_limit_mb="$rss" -malloc_limit_mb="$rss" -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$dir/" ${extra[@]+"${extra[@]}"} "$dir/corpus" ${readonly[@]+"${readonly[@]}"} \
    >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

start=$(date +%s)
echo "fuzz/long.sh: ${#targets[@]} targets, $runs executions each${limit:+ or ${limit}s}, $jobs at a time (logs in $work)"
sidebyside "$jobs" runone "${targets[@]}"
took=$(($(date +%s) - start))

failed=0
writetable || failed=1
echo "campaign took ${took}s" | tee -a "$work/summary.txt"
if [ "$failed" != 0 ]; then
  showfailures "${targets[@]}"
  exit 1
fi

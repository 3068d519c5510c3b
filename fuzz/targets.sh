# What fuzz/run.sh and fuzz/long.sh share: where a target's seeds, flags
# and dictionary are, its table row, and running targets side by side.
# Sourced, with $root set to the top of the tree.

# What both scripts take from the environment, and the targets of the fuzz
# build BUILD (relative to the tree's top, or a path; build-fuzz when none):
#   findtargets SCRIPT HINT [BUILD]
# sets build, hang, rss, jobs, bindir and targets, and ends the script with
# HINT when BUILD holds no target.
findtargets() {
  local script=$1 hint=$2
  build=${3:-build-fuzz}
  case $build in /*) ;; *) build=$root/$build ;; esac
  hang=${FUZZ_TIMEOUT:-10}
  rss=${FUZZ_RSS_MB:-2048}
  jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
  bindir=$build/fuzz
  shopt -s nullglob
  targets=("$bindir"/*_fuzz)
  if [ ${#targets[@]} -eq 0 ]; then
    echo "$script: no fuzz targets in $bindir ($hint)" >&2
    exit 1
  fi
}

# The committed seed folder of a target: <tool>/fuzz_corpus/<target>/ ("" when
# there is none).
seeddir() {
  local found=("$root"/*/fuzz_corpus/"$1")
  if [ -d "${found[0]-}" ]; then echo "${found[0]}"; fi
}

# A target's own libFuzzer flags, one a line: those of
# <tool>/fuzz_corpus/<target>.args, then -dict= when
# <tool>/fuzz_corpus/<target>.dict is there.
targetflags() {
  local argsfile=("$root"/*/fuzz_corpus/"$1".args) dict=("$root"/*/fuzz_corpus/"$1".dict) extra=()
  if [ -f "${argsfile[0]-}" ]; then
    read -r -a extra <"${argsfile[0]}"
    if [ ${#extra[@]} -gt 0 ]; then printf '%s\n' "${extra[@]}"; fi
  fi
  if [ -f "${dict[0]-}" ]; then echo "-dict=${dict[0]}"; fi
}

# The inputs libFuzzer kept as faults in a folder.
faultsin() {
  local a
  for a in "$1"/crash-* "$1"/leak-* "$1"/timeout-* "$1"/oom-*; do
    if [ -e "$a" ]; then echo "$a"; fi
  done
}

tableheader() {
  printf '%-24s %6s %11s %8s %6s %6s %8s %7s\n' target status executions exec/s cov ft crashes corpus
}

# One row from a target's folder (its log, rc and corpus): the executions
# and rate of -print_final_stats (or of the log's last #N line, when the run
# ended before printing them), the last cov and ft, and the faults kept.
# Prints FAIL for a non-zero exit or any kept fault.
tablerow() {
  local name=$1 dir=$2 log=$2/log rc execs rate cov ft faults corp status=ok
  rc=$(cat "$dir/rc" 2>/dev/null || echo 99)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -n 1)
  local last
  last=$(grep -E '^#[0-9]+' "$log" 2>/dev/null | tail -n 1 || true)
  if [ -z "$execs" ]; then execs=$(printf '%s' "$last" | sed -n 's/^#\([0-9]*\).*/\1/p'); fi
  if [ -z "$rate" ]; then rate=$(printf '%s' "$last" | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p'); fi
  cov=$(grep -o 'cov: [0-9]*' "$log" 2>/dev/null | tail -n 1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" 2>/dev/null | tail -n 1 | cut -d' ' -f2 || true)
  faults=$(faultsin "$dir" | wc -l)
  corp=$(find "$dir/corpus" -type f 2>/dev/null | wc -l)
  if [ "$rc" != 0 ] || [ "$faults" != 0 ]; then status=FAIL; fi
  printf '%-24s %6s %11s %8s %6s %6s %8s %7s\n' "$name" "$status" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "$faults" "$corp"
}

# The table of every target's row, printed and kept in $work/summary.txt;
# false when any row failed.
writetable() {
  local failed=0 exe name row
  tableheader | tee "$work/summary.txt"
  for exe in "${targets[@]}"; do
    name=$(basename "$exe")
    row=$(tablerow "$name" "$work/$name")
    echo "$row" | tee -a "$work/summary.txt"
    case $row in *" FAIL "*) failed=1 ;; esac
  done
  [ "$failed" = 0 ]
}

# sidebyside JOBS FUNCTION ARG...: FUNCTION ARG for each ARG, at most JOBS at
# a time.
sidebyside() {
  local jobs=$1 fn=$2 running=0 a
  shift 2
  for a in "$@"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    "$fn" "$a" &
    running=$((running + 1))
  done
  wait || true
}

# After a table: the log's end and the kept inputs of every failed target.
showfailures() {
  local name dir a
  for exe in "$@"; do
    name=$(basename "$exe")
    dir=$work/$name
    if [ "$(cat "$dir/rc" 2>/dev/null || echo 99)" != 0 ] || [ -n "$(faultsin "$dir")" ]; then
      echo "==== $name failed (exit $(cat "$dir/rc" 2>/dev/null)); log $dir/log" >&2
      tail -n 60 "$dir/log" >&2
      { faultsin "$dir"; for a in "$dir"/slow-unit-*; do if [ -e "$a" ]; then echo "$a"; fi; done; } |
        while read -r a; do echo "input kept: $a" >&2; done
    fi
  done
}

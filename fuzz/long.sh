#!/usr/bin/env bash
# long.sh BUILD SECONDS JOBS [TARGET...] - a fuzzing campaign: every target (all of them
# when none is named) with JOBS workers each for SECONDS, all at once, then what they
# found new merged into fuzz/corpus/<target>/ and one line per target saying what the
# campaign did.
#
# Everything a campaign makes is kept in BUILD/fuzz/long/<target>/:
#   work/       the workers' shared corpus (they pick up each other's inputs every second),
#               started from the checked-in seeds and regressions
#   logs/       one log per worker run (worker-<w>.<run>.log), each run's processor time
#               (worker-<w>.cpu: user and system seconds), the merge's and the coverage
#               counts' logs
#   artifacts/  what the workers found (crash-*, leak-*, timeout-*, oom-*)
#   summary     the target's summary line
# and the lines of all targets in BUILD/fuzz/long/summary, behind the date and commit.
#
# A worker whose run ends with a finding starts again for the time that is left (at most
# 10 times), so that one finding does not idle it for the rest of the campaign. At the end
# each target's work corpus is merged into fuzz/corpus/<target>/ with -merge=1: only inputs
# that add coverage the checked-in corpus lacks are copied there (named by their SHA-1),
# the smallest such first; the checked-in files are left as they are. Coverage is counted
# by running the target once over its checked-in corpus before and after the merge
# (libFuzzer's "cov:", the edges reached, and "ft:", its finer features).
#
# Extra libFuzzer flags for every worker come from FUZZ_FLAGS (for example
# FUZZ_FLAGS=-use_value_profile=1). Exits 1 when anything was found.
set -uo pipefail
build=${1:?usage: long.sh BUILD SECONDS JOBS [TARGET...]}
seconds=${2:?usage: long.sh BUILD SECONDS JOBS [TARGET...]}
jobs=${3:?usage: long.sh BUILD SECONDS JOBS [TARGET...]}
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$build" && pwd)"
targets=("$@")
# shellcheck source=common.sh
source "$here/common.sh"
read -r -a extra <<< "${FUZZ_FLAGS:-}"
max_restarts=10

# One worker: runs the target until the campaign's end, again after each finding.
worker() {
  local t=$1 w=$2 end=$3 dir="$build/fuzz/long/$1" run=0 left
  local TIMEFORMAT="%U %S" # user and system seconds, for time
  while left=$((end - $(date +%s))) && [ "$left" -gt 0 ] && [ "$run" -le "$max_restarts" ]; do
    run=$((run + 1))
    # -close_fd_mask=2 keeps the encoder's "buffer too small" messages out; libFuzzer's
    # and the sanitizers' reports still come through. The processor time each run took
    # goes to worker-<w>.cpu: on a busy machine a worker gets less than the wall clock.
    { time "$build/fuzz/${t}_fuzzer" -max_total_time="$left" -timeout=30 -rss_limit_mb=3072 \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${extra[@]}" \
      "$dir/work" "$here/corpus/$t" "$here/regressions/$t" \
      > "$dir/logs/worker-$w.$run.log" 2>&1; } 2>> "$dir/logs/worker-$w.cpu" && break
  done
}

# The "cov:" and "ft:" of one pass over a folder, as "COV FT".
coverage() {
  local t=$1 folder=$2 log=$3
  "$build/fuzz/${t}_fuzzer" -runs=0 -close_fd_mask=2 "$folder" > "$log" 2>&1
  sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1
}

commit=$(git -C "$here/.." rev-parse --short HEAD 2>/dev/null || echo unknown)
started=$(date -u +%Y-%m-%dT%H:%MZ)
end=$(($(date +%s) + seconds))
declare -A before
pids=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/${t}_fuzzer"
  [ -x "$bin" ] || { echo "long.sh: $bin is not built" >&2; exit 2; }
  dir="$build/fuzz/long/$t"
  rm -rf "$dir/logs" "$dir/artifacts"
  mkdir -p "$dir/work" "$dir/logs" "$dir/artifacts"
  before[$t]=$(coverage "$t" "$here/corpus/$t" "$dir/logs/coverage-before.log")
  for w in $(seq 1 "$jobs"); do
    worker "$t" "$w" "$end" &
    pids+=($!)
  done
done
echo "long.sh: ${targets[*]}: $jobs workers each for $seconds s, at $commit; logs in $build/fuzz/long/"
wait "${pids[@]}"

status=0
summary="$build/fuzz/long/summary"
echo "campaign $started, commit $commit, $jobs workers x $seconds s per target" > "$summary"
for t in "${targets[@]}"; do
  dir="$build/fuzz/long/$t"
  # Executions: libFuzzer's final count of each run, or its last status line's when the
  # run ended by a finding before it could print one.
  runs=0
  peak=0
  cpu=$(cat "$dir"/logs/worker-*.cpu 2>/dev/null | awk '{ t += $1 + $2 } END { printf "%.2f", t / 3600 }')
  for log in "$dir"/logs/worker-*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$n" ] || n=$(sed -n 's/^#\([0-9][0-9]*\)\t.*/\1/p' "$log" | tail -n 1)
    runs=$((runs + ${n:-0}))
    r=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
    [ -n "$r" ] || r=$(sed -n 's/.* rss: \([0-9]*\)Mb.*/\1/p' "$log" | tail -n 1)
    [ "${r:-0}" -gt "$peak" ] && peak=${r:-0}
  done
  findings=$(find "$dir/artifacts" -type f | wc -l)
  files_before=$(find "$here/corpus/$t" -type f | wc -l)
  "$build/fuzz/${t}_fuzzer" -merge=1 -close_fd_mask=2 "$here/corpus/$t" "$dir/work" \
    > "$dir/logs/merge.log" 2>&1 || echo "long.sh: merging $t failed, see $dir/logs/merge.log" >&2
  added=$(($(find "$here/corpus/$t" -type f | wc -l) - files_before))
  after=$(coverage "$t" "$here/corpus/$t" "$dir/logs/coverage-after.log")
  read -r cov0 ft0 <<< "${before[$t]:-? ?}"
  read -r cov1 ft1 <<< "${after:-? ?}"
  worker_hours=$(awk -v j="$jobs" -v s="$seconds" 'BEGIN { printf "%.2f", j * s / 3600 }')
  line="fuzz-long $t: $jobs x $seconds s ($worker_hours worker-hours, $cpu processor-hours used), $runs executions, coverage $cov0 -> $cov1 edges ($ft0 -> $ft1 features), $added inputs merged into fuzz/corpus/$t, peak RSS $peak MB per worker, $findings findings"
  echo "$line" > "$dir/summary"
  echo "$line" >> "$summary"
  echo "$line"
  if [ "$findings" -gt 0 ]; then
    status=1
    for finding in "$dir"/artifacts/*; do
      echo "--- replaying $finding"
      "$build/fuzz/${t}_fuzzer" "$finding" 2>&1 | tail -n 40
    done
  fi
done
exit $status

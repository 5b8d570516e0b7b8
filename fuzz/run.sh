#!/usr/bin/env bash
# run.sh BUILD SECONDS [TARGET...] - runs the named libFuzzer targets (all those built in
# BUILD when none is named) for SECONDS each, all at once, starting from its checked-in seeds and regressions; fails when one of them
# finds a crash, a leak, a sanitizer report or a failed check.
#
# Each target grows a working corpus in BUILD/fuzz/work/<target>/ (kept between runs) and
# saves what it finds in BUILD/fuzz/artifacts/<target>/. A finding is replayed once more
# with its output shown, to say what went wrong; once fixed, minimize it
# (<target>_fuzzer -minimize_crash=1 -runs=10000 FILE) and keep the result in
# fuzz/regressions/<target>/, where ctest replays it.
set -uo pipefail
build=${1:?usage: run.sh BUILD SECONDS [TARGET...]}
seconds=${2:-60}
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
targets=("$@")
# shellcheck source=common.sh
source "$here/common.sh"
pids=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/${t}_fuzzer"
  [ -x "$bin" ] || { echo "run.sh: $bin is not built" >&2; exit 2; }
  mkdir -p "$build/fuzz/work/$t" "$build/fuzz/artifacts/$t"
  rm -f "$build/fuzz/artifacts/$t"/*
  # -close_fd_mask=2 keeps the encoder's "buffer too small" messages out; libFuzzer's
  # and the sanitizers' reports still come through.
  "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -close_fd_mask=2 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$t/" \
    "$build/fuzz/work/$t" "$here/corpus/$t" "$here/regressions/$t" \
    > "$build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$t.log")
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, nothing found"
  else
    status=1
    echo "fuzz $t: FAILED; the end of its log:"
    tail -n 60 "$build/fuzz/$t.log"
    for finding in "$build/fuzz/artifacts/$t"/*; do
      [ -f "$finding" ] || continue
      echo "--- replaying $finding"
      "$build/fuzz/${t}_fuzzer" "$finding" 2>&1 | tail -n 40
    done
  fi
done
exit $status

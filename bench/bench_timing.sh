# bench_timing.sh - the timing helpers of the command's bench scripts, sourced by them.
# They use the script's scratch directory $dir.

# Runs a shell command line under /usr/bin/time; appends "SECONDS KIB" to the file $1. The
# wall time is taken around it in microseconds (time's own is in hundredths).
measure() {
  local into=$1 line=$2 start end
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$dir/time.out" sh -c "$line" || {
    echo "$(basename "$0" .sh): failed: $line" >&2
    exit 1
  }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -1 "$dir/time.out")" >>"$into"
}

# The same for a command run as it stands, without a shell around it (a command that needs no
# pipe): $1 the file, the rest the command and its arguments.
measure_direct() {
  local into=$1 start end
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$dir/time.out" "$@" || {
    echo "$(basename "$0" .sh): failed: $*" >&2
    exit 1
  }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -1 "$dir/time.out")" >>"$into"
}

median() { # the median of column $2 of file $1
  sort -g -k "$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'
}

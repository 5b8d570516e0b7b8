# common.sh - what run.sh and long.sh share; sourced by both, after they have set
# `build` (the build tree) and `targets` (the targets named on their command line).

# With no target named: every fuzz target built in BUILD.
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/*_fuzzer; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" _fuzzer)")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "$(basename "$0"): no fuzz targets built in $build" >&2; exit 2; }

# The interface target writes a PDF on most runs. Written to a disk that builds share,
# those writes are throttled: an interface worker writing to /tmp got 23 s of processor
# time in a minute and 1,315 runs, writing to /dev/shm 37 s and 3,395. So the targets'
# files go to FUZZ_TMPDIR, by default /dev/shm where it can be written.
if [ -z "${FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then FUZZ_TMPDIR=/dev/shm; fi
if [ -n "${FUZZ_TMPDIR:-}" ]; then export TMPDIR="$FUZZ_TMPDIR"; fi

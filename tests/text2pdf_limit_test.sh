#!/usr/bin/env bash
# text2pdf_limit_test.sh - velk-text2pdf and the largest file a PDF's offsets can address
# (2 GiB less a byte). Plain pages that alone take more are refused before anything is
# written, with a message that says what the limit is, and an existing OUTPUT stays as it
# was. Over 2 GiB of text pass through memory, so this runs in the plain build only (not
# under the sanitizers) and only where the machine has the memory for it.
set -uo pipefail
build=$2
tool="$(cd "$build" && pwd)/velk-text2pdf"
if grep -q '^VELK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "text2pdf limit: skipped in the sanitizer build"
  exit 0
fi
available=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
if [ "${available:-0}" -lt 10 ]; then
  echo "text2pdf limit: skipped, ${available:-0} GiB of memory available (10 needed)"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 2,150,000,000 bytes of 80-column lines, plain: the pages take more than the limit.
printf 'previous contents' >"$tmp/keep.pdf"
line=$(printf '%079d' 0)
start=$(date +%s)
err=$(cd "$tmp" && yes "$line" | head -c 2150000000 | "$tool" --no-compress -o keep.pdf 2>&1)
code=$?
end=$(date +%s)
[ "$code" = 1 ] || fail "plain pages past 2 GiB: exit status $code"
[ "$err" = "velk-text2pdf: cannot write keep.pdf: a PDF file can be at most 2 GiB (2147483647 bytes)" ] ||
  fail "plain pages past 2 GiB: message '$err'"
[ "$(cat "$tmp/keep.pdf")" = "previous contents" ] || fail "plain pages past 2 GiB: OUTPUT changed"
[ "$(ls -A "$tmp")" = keep.pdf ] || fail "plain pages past 2 GiB: files left: $(ls -A "$tmp")"
echo "text2pdf limit: refused in $((end - start)) s, $failures failures"
[ "$failures" = 0 ]

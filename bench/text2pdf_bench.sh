#!/usr/bin/env bash
# text2pdf_bench.sh BUILD - velk-text2pdf against enscript piped into ps2pdf, the way
# people turn text into PDF without it, on 1 MiB and 50 MiB of man-page text.
#
# The text: manual pages rendered by man at 80 columns in UTF-8 (bash, find, tar, grep,
# sed, make, cmake, ls, sort, gs, ps2pdf, enscript, pdftotext, qpdf; those that are
# installed), one after another, repeated until the size is reached and cut at the last
# line end before it. Both commands run with their defaults (a header on every page) on A4
# paper and write a PDF file:
#
#   velk-text2pdf IN -o OUT.pdf
#   enscript -q -M A4 -p - IN | ps2pdf - OUT.pdf
#
# Each case runs ROUNDS times (3), the two in turns, each as it would be typed: the command
# on its own, the pipeline through a shell. The table shows the medians of wall time and of
# peak resident size, which /usr/bin/time reads from wait4: for the pipeline it is the
# largest process in it (ghostscript or enscript), not their sum.
#
# Then the command's memory beside the library's: for 50 MiB of the man-page text, 50 MiB
# of numbers (seq, one to a line) and 1 MB of form feeds (a million empty pages), the
# peak resident size of the command and that of bench/contents_replay.c, which makes the
# same pages through the library alone (their contents texts, taken from the command's
# --no-compress output, appended as they are) and writes them: what the library holds.
# The difference, less that of a one-line text (the command's own code and libraries, some
# 3 MiB), over the input's bytes is what the command holds beyond the library.
#
#   bash bench/text2pdf_bench.sh BUILD [SIZE_MIB...]     (default sizes: 1 50)
#   MEMORY=0 skips the memory table; MEMORY_ONLY=1 shows it alone.
set -euo pipefail
build=$1
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 50)
rounds=${ROUNDS:-3}
tool="$(cd "$build" && pwd)/velk-text2pdf"
for need in "$tool" /usr/bin/time enscript ps2pdf qpdf man cc python3; do
  command -v "$need" >/dev/null || {
    echo "text2pdf_bench: $need is missing (make bench installs it)" >&2
    exit 1
  }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/text2pdf-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# ---- the text -------------------------------------------------------------------------------
pages=(bash find tar grep sed make cmake ls sort gs ps2pdf enscript pdftotext qpdf)
used=()
: >"$dir/pages.txt"
for p in "${pages[@]}"; do
  if MANWIDTH=80 man -E UTF-8 "$p" >"$dir/one.txt" 2>/dev/null && [ -s "$dir/one.txt" ]; then
    cat "$dir/one.txt" >>"$dir/pages.txt"
    used+=("$p")
  fi
done
[ -s "$dir/pages.txt" ] || {
  echo "text2pdf_bench: no manual page could be rendered" >&2
  exit 1
}
# SIZE MiB of the pages over and over, ending at a line end.
make_text() {
  local mib=$1 out=$2 want
  want=$((mib * 1048576))
  while [ "$(stat -c %s "$out" 2>/dev/null || echo 0)" -lt "$want" ]; do cat "$dir/pages.txt" >>"$out"; done
  head -c "$want" "$out" | sed '$d' >"$out.cut"
  mv "$out.cut" "$out"
}

# ---- timing ---------------------------------------------------------------------------------
# measure (a command line under /usr/bin/time: "SECONDS KIB" appended to a file) and median.
. "$(dirname "${BASH_SOURCE[0]}")/bench_timing.sh"

echo "velk-text2pdf against enscript | ps2pdf: man-page text ($(stat -c %s "$dir/pages.txt") bytes" \
  "from ${used[*]}), $rounds rounds, medians"
echo "enscript: $(enscript --version 2>&1 | head -1); ghostscript: $(gs --version)"
echo
if [ "${MEMORY_ONLY:-0}" != 1 ]; then
printf '| text | bytes | pages (velk / enscript) | velk s | velk peak MiB | enscript+ps2pdf s | enscript+ps2pdf peak MiB | time ratio | target |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---|\n'
for mib in "${sizes[@]}"; do
  text="$dir/text-$mib.txt"
  make_text "$mib" "$text"
  : >"$dir/velk.times"
  : >"$dir/peer.times"
  for ((r = 0; r < rounds; r++)); do
    measure_direct "$dir/velk.times" "$tool" "$text" -o "$dir/velk.pdf"
    measure "$dir/peer.times" "enscript -q -M A4 -p - '$text' | ps2pdf - '$dir/peer.pdf'"
  done
  qpdf --check "$dir/velk.pdf" >/dev/null || {
    echo "text2pdf_bench: velk-text2pdf wrote a damaged PDF" >&2
    exit 1
  }
  vs=$(median "$dir/velk.times" 1) vm=$(median "$dir/velk.times" 2)
  ps=$(median "$dir/peer.times" 1) pm=$(median "$dir/peer.times" 2)
  target=20
  [ "$mib" -ge 50 ] && target=15
  awk -v mib="$mib" -v bytes="$(stat -c %s "$text")" -v vs="$vs" -v vm="$vm" -v ps="$ps" -v pm="$pm" \
    -v vp="$(qpdf --show-npages "$dir/velk.pdf")" -v pp="$(qpdf --show-npages "$dir/peer.pdf")" \
    -v target="$target" 'BEGIN {
      ratio = vs > 0 ? ps / vs : 0
      printf "| %d MiB | %d | %d / %d | %.3f | %.1f | %.2f | %.1f | %.1f× | ≥ %d× %s |\n", mib, bytes,
        vp, pp, vs, vm / 1024, ps, pm / 1024, ratio, target, (ratio >= target ? "met" : "MISSED")
    }'
done
fi

# ---- memory ---------------------------------------------------------------------------------
[ "${MEMORY:-1}" != 0 ] || exit 0
src=$(cd "$(dirname "$0")/.." && pwd)
lib=$(cd "$build" && pwd)
cc -O2 -std=c11 -I"$src/include" "$src/bench/contents_replay.c" -L"$lib" -lvelk \
  -Wl,-rpath,"$lib" -o "$dir/contents_replay"
# The contents streams of an uncompressed PDF of the command's (dictionaries with a
# length alone), one after another, each ended by a NUL byte.
contents() {
  python3 - "$1" "$2" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    for m in re.finditer(rb'obj\s*<<\s*/Length (\d+)\s*>>\s*stream\r?\n', data):
        out.write(data[m.end():m.end() + int(m.group(1))] + b'\0')
PY
}
make_text 50 "$dir/mem-man.txt"
seq 1 7000000 >"$dir/seq.txt" # more than 50 MiB
head -c $((50 * 1048576)) "$dir/seq.txt" | sed '$d' >"$dir/mem-numbers.txt"
rm -f "$dir/seq.txt"
head -c 1000000 /dev/zero | tr '\0' '\f' >"$dir/mem-feeds.txt"
printf 'a\n' >"$dir/mem-line.txt"
"$tool" --no-compress "$dir/mem-line.txt" -o "$dir/mem.pdf"
contents "$dir/mem.pdf" "$dir/mem.contents"
: >"$dir/velk.times"
: >"$dir/lib.times"
for ((r = 0; r < rounds; r++)); do
  measure "$dir/velk.times" "'$tool' '$dir/mem-line.txt' -o '$dir/velk.pdf'"
  measure "$dir/lib.times" "'$dir/contents_replay' '$dir/mem.contents' '$dir/lib.pdf' >/dev/null"
done
fixed=$(($(median "$dir/velk.times" 2) - $(median "$dir/lib.times" 2)))
echo
echo "Memory: peak resident MiB of the command and of the library alone with its pages, $rounds rounds," \
  "medians; for a one-line text the command takes $(awk -v f="$fixed" 'BEGIN { printf "%.1f", f / 1024 }') MiB more"
echo
printf '| text | bytes | pages | velk-text2pdf peak MiB | library alone MiB | beyond the library, bytes per input byte | target |\n'
printf '|---|---:|---:|---:|---:|---:|---|\n'
for kind in man numbers feeds; do
  text="$dir/mem-$kind.txt"
  "$tool" --no-compress "$text" -o "$dir/mem.pdf"
  contents "$dir/mem.pdf" "$dir/mem.contents"
  rm -f "$dir/mem.pdf"
  : >"$dir/velk.times"
  : >"$dir/lib.times"
  for ((r = 0; r < rounds; r++)); do
    measure "$dir/velk.times" "'$tool' '$text' -o '$dir/velk.pdf'"
    measure "$dir/lib.times" "'$dir/contents_replay' '$dir/mem.contents' '$dir/lib.pdf' >/dev/null"
  done
  vm=$(median "$dir/velk.times" 2) lm=$(median "$dir/lib.times" 2)
  case $kind in
  man) name="50 MiB man-page text" ;;
  numbers) name="50 MiB of numbers" ;;
  feeds) name="1 MB of form feeds" ;;
  esac
  awk -v name="$name" -v bytes="$(stat -c %s "$text")" -v vm="$vm" -v lm="$lm" -v fixed="$fixed" \
    -v pages="$(qpdf --show-npages "$dir/velk.pdf")" 'BEGIN {
      per = (vm - lm - fixed) * 1024 / bytes
      printf "| %s | %d | %d | %.1f | %.1f | %.2f | ≤ 1.5 %s |\n", name, bytes, pages, vm / 1024,
        lm / 1024, per, (per <= 1.5 ? "met" : "MISSED")
    }'
  rm -f "$dir/mem.contents"
done

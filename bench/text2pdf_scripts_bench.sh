#!/usr/bin/env bash
# text2pdf_scripts_bench.sh BUILD - velk-text2pdf on text beyond Windows-1252: 1 MiB of
# Russian and of Japanese manual pages against 1 MiB of English ones, and against paps
# piped into ps2pdf (the tool that sets such text with the system's fonts).
#
# The texts: manual pages of ls, cp, find, grep, tar, sed and bash rendered by man at 80
# columns in UTF-8, in English, Russian (manpages-ru) and Japanese (manpages-ja), each
# repeated to 1 MiB and cut at the last line end before it. Commands, A4, defaults:
#
#   velk-text2pdf IN -o OUT.pdf
#   paps --paper A4 IN | ps2pdf - OUT.pdf
#
# Shown for each text: the median wall time of ROUNDS runs (3; paps PAPS_ROUNDS, 1),
# peak resident size, pages, the PDF's size and how much of it is the embedded font
# subsets. The fixed cost of the fonts (loading fontconfig's configuration, one subset,
# embedding it) is the median time of a one-line text with one Cyrillic letter less that
# of the same line in ASCII; the targets: a script's time, less that cost, within 2× of
# the English text's; its PDF at most 1.3× the size of the English PDF per page, times
# its pages, plus its font subsets; at least 20× faster than paps | ps2pdf.
#
#   bash bench/text2pdf_scripts_bench.sh BUILD
set -euo pipefail
build=$1
rounds=${ROUNDS:-3}
paps_rounds=${PAPS_ROUNDS:-1}
tool="$(cd "$build" && pwd)/velk-text2pdf"
for need in "$tool" /usr/bin/time paps ps2pdf qpdf man python3; do
  command -v "$need" >/dev/null || {
    echo "text2pdf_scripts_bench: $need is missing (make bench installs it)" >&2
    exit 1
  }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/text2pdf-scripts-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

pages=(ls cp find grep tar sed bash)
for lang in en ru ja; do
  : >"$dir/$lang.pages"
  for p in "${pages[@]}"; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man -L "$lang" "$p" >>"$dir/$lang.pages" 2>/dev/null || true
  done
  [ -s "$dir/$lang.pages" ] || {
    echo "text2pdf_scripts_bench: no $lang manual page could be rendered" >&2
    exit 1
  }
  : >"$dir/$lang.txt"
  while [ "$(stat -c %s "$dir/$lang.txt")" -lt 1048576 ]; do cat "$dir/$lang.pages" >>"$dir/$lang.txt"; done
  head -c 1048576 "$dir/$lang.txt" | sed '$d' >"$dir/$lang.cut" && mv "$dir/$lang.cut" "$dir/$lang.txt"
done
printf 'a line of ASCII text\n' >"$dir/ascii-line.txt"
printf 'a line of ASCII text \xd0\x96\n' >"$dir/cyrillic-line.txt"

# measure (a command line under /usr/bin/time: "SECONDS KIB" appended to a file) and median.
. "$(dirname "${BASH_SOURCE[0]}")/bench_timing.sh"
# Bytes of the embedded font files (FontFile2 and FontFile3 streams) of a PDF.
font_bytes() {
  python3 - "$1" <<'PY'
import re, sys
pdf = open(sys.argv[1], "rb").read()
total = 0
for n in set(re.findall(rb"/FontFile[23] (\d+) 0 R", pdf)):
    m = re.search(rb"(?<![0-9])" + n + rb" 0 obj\s*<<(.*?)>>\s*stream", pdf, re.S)
    if m:
        total += int(re.search(rb"/Length (\d+)", m.group(1)).group(1))
print(total)
PY
}

: >"$dir/ascii.times"
: >"$dir/cyr.times"
for ((r = 0; r < 9; r++)); do
  measure_direct "$dir/ascii.times" "$tool" "$dir/ascii-line.txt" -o "$dir/line.pdf"
  measure_direct "$dir/cyr.times" "$tool" "$dir/cyrillic-line.txt" -o "$dir/line.pdf"
done
fixed=$(awk -v a="$(median "$dir/ascii.times" 1)" -v b="$(median "$dir/cyr.times" 1)" \
  'BEGIN { printf "%.4f", b - a }')

echo "velk-text2pdf beyond Windows-1252: 1 MiB of manual pages (${pages[*]}) in English," \
  "Russian and Japanese, $rounds rounds (paps $paps_rounds), medians"
echo "paps: $(dpkg-query -W -f='${Version}' paps 2>/dev/null); ghostscript: $(gs --version)"
echo "fixed cost of the fonts (one Cyrillic letter against none, one line): ${fixed} s (target < 0.050 s)"
echo
printf '| text | pages | velk s | less fixed cost, × English | velk peak MiB | PDF bytes | of it font subsets | size target bytes | paps+ps2pdf s | paps peak MiB | time ratio |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for lang in en ru ja; do
  text="$dir/$lang.txt"
  : >"$dir/velk.times"
  for ((r = 0; r < rounds; r++)); do measure_direct "$dir/velk.times" "$tool" "$text" -o "$dir/$lang.pdf"; done
  qpdf --check "$dir/$lang.pdf" >/dev/null || {
    echo "text2pdf_scripts_bench: velk-text2pdf wrote a damaged PDF" >&2
    exit 1
  }
  : >"$dir/paps.times"
  if [ "$lang" != en ]; then
    for ((r = 0; r < paps_rounds; r++)); do
      measure "$dir/paps.times" "paps --paper A4 '$text' 2>/dev/null | ps2pdf - '$dir/paps.pdf'"
    done
  fi
  vs=$(median "$dir/velk.times" 1) vm=$(median "$dir/velk.times" 2)
  np=$(qpdf --show-npages "$dir/$lang.pdf")
  size=$(stat -c %s "$dir/$lang.pdf")
  fonts=$(font_bytes "$dir/$lang.pdf")
  if [ "$lang" = en ]; then
    en_time=$vs en_per_page=$(awk -v s="$size" -v p="$np" 'BEGIN { print s / p }')
    printf '| %s | %d | %.3f | - | %.1f | %d | %d | - | - | - | - |\n' "$lang" "$np" "$vs" \
      "$(awk -v m="$vm" 'BEGIN { print m / 1024 }')" "$size" "$fonts"
    continue
  fi
  ps=$(median "$dir/paps.times" 1) pm=$(median "$dir/paps.times" 2)
  awk -v lang="$lang" -v np="$np" -v vs="$vs" -v vm="$vm" -v size="$size" -v fonts="$fonts" \
    -v en="$en_time" -v per="$en_per_page" -v fixed="$fixed" -v ps="$ps" -v pm="$pm" 'BEGIN {
      less = (vs - fixed) / en
      target = 1.3 * per * np + fonts
      ratio = ps / vs
      printf "| %s | %d | %.3f | %.2f× %s | %.1f | %d | %d | %d %s | %.2f | %.1f | %.1f× %s |\n",
        lang, np, vs, less, (less <= 2 ? "met" : "MISSED"), vm / 1024, size, fonts, target,
        (size <= target ? "met" : "MISSED"), ps, pm / 1024, ratio, (ratio >= 20 ? "met" : "MISSED")
    }'
done

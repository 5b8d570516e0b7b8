#!/usr/bin/env bash
# text2pdf_big_test.sh - velk-text2pdf on a file of a few MB, read back page by page
# against a model of the layout.
source "$1/tests/support/text2pdf_cases.sh"

# ---- a file of a few MB -------------------------------------------------------------------
# Lines of every length from 0 to 249 columns with tabs and two-byte letters; the expected
# pages come from an awk model of the layout: tabs to multiples of 8, 80 columns to a line,
# 60 lines to a page.
checks=$((checks + 1))
LC_ALL=C awk 'BEGIN {
    for (i = 0; i < 36000; i++) {
      n = (i * 37) % 250; s = ""
      for (c = 0; c < n; c++) {
        k = (i + c) % 23
        s = s (k == 5 ? "\t" : k == 11 ? " " : k == 17 ? "é" : sprintf("%c", 97 + (i + c) % 26))
      }
      print s
    }
  }' >"$tmp/big.txt"
LC_ALL=C awk '
  function emit(s) {
    if (rows == 60) { flushpage() }
    sub(/ +$/, "", s); page[++rows] = s
  }
  function flushpage(   i, last) {
    last = 0
    for (i = 1; i <= rows; i++) if (page[i] != "") last = i
    for (i = 1; i <= last; i++) print page[i]
    print "~page~"; rows = 0; pages++
  }
  {
    col = 0; piece = ""
    for (i = 1; i <= length($0); i++) {
      c = substr($0, i, 1)
      if (c ~ /[\200-\277]/) { piece = piece c; continue }
      if (col == 80) { emit(piece); piece = ""; col = 0 }
      if (c == "\t") { t = 8 - col % 8; piece = piece substr("        ", 1, t); col += t }
      else { piece = piece c; col++ }
    }
    emit(piece)
  }
  END { flushpage(); print pages > "/dev/stderr" }' "$tmp/big.txt" >"$tmp/big.expected" 2>"$tmp/big.pages"
start=$(date +%s.%N)
"$tool" "$tmp/big.txt" -o "$tmp/big.pdf" || fail "big file: exit status $?"
end=$(date +%s.%N)
echo "big file: $(stat -c %s "$tmp/big.txt") bytes of text, $(cat "$tmp/big.pages") pages," \
  "$(stat -c %s "$tmp/big.pdf") bytes of PDF in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
if check_pdf "big file" "$tmp/big.pdf" "$(cat "$tmp/big.pages")"; then
  grid "$tmp/big.pdf" >"$tmp/big.read"
  cmp -s "$tmp/big.expected" "$tmp/big.read" ||
    fail "big file: text differs: $(diff "$tmp/big.expected" "$tmp/big.read" | head -5)"
  # One page at a time as well, for a page in the middle and the last.
  last=$(cat "$tmp/big.pages")
  for p in $((last / 2)) "$last"; do
    [ "$(grid "$tmp/big.pdf" -f "$p" -l "$p")" = \
      "$(awk -v p="$p" '/^~page~$/ { if (++n == p) { print; exit } next } n == p - 1' "$tmp/big.expected")" ] ||
      fail "big file: page $p read alone differs"
  done
fi


finish text2pdf_big

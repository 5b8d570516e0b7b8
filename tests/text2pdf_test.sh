#!/usr/bin/env bash
# text2pdf_test.sh - velk-text2pdf run as a user runs it. Every PDF it writes must pass
# qpdf --check, have the expected page count (qpdf --show-npages), and give back its text
# page by page through pdftotext. The text is read back as a grid: pdftotext -bbox gives
# each word's box, and at font size S a Courier cell is 0.6 S points wide and a line 1.2 S
# points high (6 and 12 at the default 10), the first baseline 92 points below the top
# edge (748 above the bottom) and the first column at x = 50. So columns, tabs and empty
# lines are checked, not only words.
# Error cases check the message, the exit status, and that an existing OUTPUT is left
# exactly as it was with no temporary file beside it.
set -uo pipefail
src=$1 build=$2
tool="$(cd "$build" && pwd)/velk-text2pdf"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every word of a PDF as "page<TAB>row<TAB>column<TAB>word", sorted by page, row and
# column (pdftotext's own order follows what it takes for columns of text). Rows count
# from 1 for the text; the header line, in the top margin, is row 0, its columns counted
# in 6-point cells from x = 50 whatever the text's size. Each page also gives a line with
# row -1 and no word, so that empty pages are seen. Extra arguments go to pdftotext
# (-f N -l N for one page). The text's font size is $grid_size (default 10).
words() {
  local pdf=$1
  shift
  pdftotext -q -bbox "$@" "$pdf" - 2>/dev/null | LC_ALL=C awk -v size="${grid_size:-10}" '
    function attr(name,   s) {
      s = $0; sub(".*" name "=\"", "", s); sub(/".*/, "", s); return s + 0
    }
    /<page / { printf "%d\t-1\t0\t\n", ++page }
    /<word / {
      word = $0; sub(/^[^>]*>/, "", word); sub(/<\/word>.*$/, "", word)
      gsub(/&lt;/, "<", word); gsub(/&gt;/, ">", word); gsub(/&quot;/, "\"", word)
      gsub(/&apos;/, "\047", word); gsub(/&amp;/, "\\&", word)
      if (attr("yMax") < 70) {
        printf "%d\t0\t%d\t%s\n", page, int((attr("xMin") - 50) / 6 + 0.5), word
      } else {
        cell = 0.6 * size
        printf "%d\t%d\t%d\t%s\n", page, int((attr("yMax") - 0.157 * size - 92) / (1.2 * size) + 0.5) + 1,
          int((attr("xMin") - 50) / cell + 0.5), word
      }
    }' | LC_ALL=C sort -t "$(printf '\t')" -s -k1,1n -k2,2n -k3,3n
}

# Lines of words placed at their columns, from words() on standard input: rows from
# `first` on, each page's rows with trailing blanks and trailing empty rows left out, then
# a line "~page~".
place_words() {
  LC_ALL=C awk -F '\t' -v first="$1" '
    function chars(s) { gsub(/[\200-\277]/, "", s); return length(s) }
    function flush(   i, last) {
      last = first - 1
      for (i in rows) if (i + 0 > last) last = i + 0
      for (i = first; i <= last; i++) print (i in rows) ? rows[i] : ""
      print "~page~"
      split("", rows)
    }
    $1 != page { if (page != "") flush(); page = $1 }
    $2 < first { next }
    {
      row = $2; col = $3
      line = (row in rows) ? rows[row] : ""
      if (chars(line) > col) { print "overlapping words at row " row; exit 1 }
      while (chars(line) < col) line = line " "
      rows[row] = line $4
    }
    END { if (page != "") flush() }'
}

# The pages of a PDF as text grids: each page's text rows, then "~page~".
grid() {
  words "$@" | place_words 1
}

# The header line of each page, one line a page (empty where there is none).
headers() {
  words "$@" | awk -F '\t' '$2 <= 0' | place_words 0 |
    awk '$0 == "~page~" { print line; line = ""; next } { line = $0 }'
}

# Expected pages written out by hand: pages separated by form feeds in the text, shaped as
# grid() prints them.
pages_of() {
  printf '%b\f' "$1" | LC_ALL=C awk 'BEGIN { RS = "\f" } {
      n = split($0, lines, "\n"); last = 0
      for (i = 1; i <= n; i++) { sub(/ +$/, "", lines[i]); if (lines[i] != "") last = i }
      for (i = 1; i <= last; i++) print lines[i]
      print "~page~"
    }'
}

# A written PDF is sound and has the expected number of pages.
check_pdf() {
  local name=$1 pdf=$2 pages=$3 report count
  if ! report=$(qpdf --check "$pdf" 2>&1); then
    fail "$name: qpdf --check: $report"
    return 1
  fi
  count=$(qpdf --show-npages "$pdf")
  if [ "$count" != "$pages" ]; then
    fail "$name: $count pages, expected $pages"
    return 1
  fi
}

# One layout case: options, input (printf %b escapes), page count, expected pages.
layout_case() {
  local name=$1 opts=$2 input=$3 pages=$4 expected=$5
  checks=$((checks + 1))
  printf '%b' "$input" >"$tmp/$name.txt"
  local code=0
  # shellcheck disable=SC2086
  "$tool" $opts "$tmp/$name.txt" -o "$tmp/$name.pdf" 2>"$tmp/$name.err" || code=$?
  if [ "$code" != 0 ]; then
    fail "$name: exit status $code: $(cat "$tmp/$name.err")"
    return
  fi
  check_pdf "$name" "$tmp/$name.pdf" "$pages" || return
  if ! diff <(pages_of "$expected") <(grid "$tmp/$name.pdf") >"$tmp/$name.diff"; then
    fail "$name: text differs (expected <, read back >):"
    cat "$tmp/$name.diff"
  fi
}

# $1 times the letter x, or the character $2.
x() {
  local s
  s=$(printf "%${1}s" "")
  printf '%s' "${s// /${2:-x}}"
}

# The numbers from $1 to $2, each followed by \n (for printf %b).
numbers() { seq "$1" "$2" | tr '\n' '#' | sed 's/#/\\n/g'; }

# ---- lines, wrapping and tabs -------------------------------------------------------------
layout_case plain "" 'one\ntwo\n' 1 'one\ntwo'
layout_case no_final_newline "" 'one\ntwo' 1 'one\ntwo'
layout_case empty_input "" '' 1 ''
layout_case one_newline "" '\n' 1 ''
layout_case blank_lines "" '\n\nthree\n\n\nsix\n\n' 1 '\n\nthree\n\n\nsix'
layout_case crlf_and_cr "" 'a\r\nb\rc\r\n\r\ne\r' 1 'a\nb\nc\n\ne'
layout_case lf_cr_pairs "" 'a\n\rb' 1 'a\n\nb'
layout_case escapes "" '(a) \\b\\ (c\n))((\n' 1 '(a) \\b\\ (c\n))(('
layout_case spaces "" '  two  spaces  and\n     five\n' 1 '  two  spaces  and\n     five'
layout_case wrap_80 "" "$(x 80)\nnext\n" 1 "$(x 80)\nnext"
layout_case wrap_81 "" "$(x 81)\nnext\n" 1 "$(x 80)\nx\nnext"
layout_case wrap_160 "" "$(x 160)\nnext\n" 1 "$(x 80)\n$(x 80)\nnext"
layout_case wrap_161 "" "$(x 161)\nnext" 1 "$(x 80)\n$(x 80)\nx\nnext"
layout_case wrap_spaces "" "$(x 79) abc\n" 1 "$(x 79)\nabc"
# Tabs stop every 8 columns of the input line (--tab-size N: every N); the spaces they
# become wrap like any other text.
layout_case tabs "" '\tA\nab\tB\nabcdefg\tC\nabcdefgh\tD\n\t\tE\n' 1 \
  '        A\nab      B\nabcdefg C\nabcdefgh        D\n                E'
layout_case tab_to_80 "" "$(x 77)\ty\n$(x 78)\ty\n$(x 79)\ty\n" 1 \
  "$(x 77)\ny\n$(x 78)\ny\n$(x 79)\ny"
layout_case tab_after_80 "" "$(x 80)\ty\n$(x 81)\ty\n" 1 "$(x 80)\n        y\n$(x 80)\nx       y"
layout_case tab_size_4 "--tab-size 4" '\tA\nab\tB\nabc\tC\nabcd\tD\n' 1 \
  '    A\nab  B\nabc C\nabcd    D'
layout_case tab_size_1 "--tab-size=1" 'a\tb\t\tc\n' 1 'a b  c'
layout_case tab_size_16 "--tab-size 16" 'abc\td\n' 1 'abc             d'
layout_case tab_size_3_wrap "--tab-size 3" "$(x 79)\ty\n" 1 "$(x 79)\n y"
# Continuation lines of a C header line up at column 27 (3 tabs and 3 spaces).
layout_case tabs_source "" 'extern int f (int a,\n\t\t\t   int b);\n' 1 \
  'extern int f (int a,\n                           int b);'

# ---- controls, overstrike, escape sequences ------------------------------------------------
# Overstrike as nroff means it: X BS X bold, _ BS X underlined, X BS Y the later one; each
# takes one column. Escape sequences are dropped; any other control, and DEL, shows as
# one '?' in one column.
layout_case overstrike_bold "" 'N\bNA\bAM\bME\bE\n  x\n' 1 'NAME\n  x'
layout_case overstrike_underline "" '_\bu_\bn_\bd_\be_\br x\n' 1 'under x'
layout_case overstrike_other "" 'a\bb c\b\b\bd\n' 1 'd c'
layout_case overstrike_wrap "" "$(x 79 'x\by')z\n" 1 "$(x 79 y)z"
layout_case overstrike_columns "" 'B\bBo\bol\bld\bd  x\nbold  x\n' 1 'Bold  x\nbold  x'
# A stand-in of several columns overstruck as a whole, as groff makes a bold arrow.
layout_case overstrike_stand_in "" 'a \xe2\x86\x92\b\xe2\x86\x92 b _\b\xe2\x89\xa4 c\n1234567 x\n' 1 \
  'a -> b <= c\n1234567 x'
layout_case controls "" 'a\001b\000c\007d\013e\037f\177g\n1 2\n' 1 'a?b?c?d?e?f?g\n1 2'
layout_case controls_column "" '\001\002 x\n\xc2\x85\xc2\x9b x\nab x\n' 1 '?? x\n?? x\nab x'
layout_case ansi_colours "" '\033[01;34mdir\033[0m  file\n\033[1;31mred\033[m x\n' 1 \
  'dir  file\nred x'
layout_case ansi_other "" 'a\033[2Kb\033[10;5Hc\033(Bd\x1b7e\033]0;title\007f\033]8;;u\033\\g\n' 1 \
  'abcdefg'
layout_case ansi_cut "" 'a\033[1\nb\033\n' 1 'a\nb'
layout_case raw_controls "--raw" 'N\bNA\bA \033[1mx\033[0m \001\177\201\n' 1 'NA x ???'

# Bold runs are filled and stroked (render mode 2), and underlines are thin rectangles
# under their cells: text extracts once ("NAME", not "NNAAMMEE").
checks=$((checks + 1))
printf 'N\bNA\bAM\bME\bE\nab _\bx_\by\n' >"$tmp/marks.txt"
"$tool" --no-header --no-compress "$tmp/marks.txt" -o "$tmp/marks.pdf" && check_pdf marks "$tmp/marks.pdf" 1
grep -q -a '^2 Tr$' "$tmp/marks.pdf" && grep -q -a '^0 Tr$' "$tmp/marks.pdf" ||
  fail "overstrike: no bold run"
# Line 2 (baseline 736), columns 3 and 4: x = 50 + 3 * 6, 12 wide, just below the baseline.
grep -q -a '^68 734.75 12 0.5 re$' "$tmp/marks.pdf" || fail "overstrike: no underline under 'xy'"
[ "$(pdftotext -q -raw "$tmp/marks.pdf" - | tr -d '\f')" = "$(printf 'NAME\nab xy')" ] ||
  fail "overstrike: text is '$(pdftotext -q -raw "$tmp/marks.pdf" - | tr -d '\f')'"

# A manual page through groff's terminal output (bold and underline by overstrike, or by
# escape sequences) reads back as the plain text of the page.
if command -v groff >/dev/null; then
  checks=$((checks + 1))
  for mode in overstrike sgr; do
    if [ $mode = overstrike ]; then
      env -u GROFF_SGR groff -Tutf8 -man -P-c "$src/tests/data/text2pdf/page.man" >"$tmp/groff.txt"
    else
      GROFF_SGR=1 groff -Tutf8 -man "$src/tests/data/text2pdf/page.man" >"$tmp/groff.txt"
    fi
    "$tool" "$tmp/groff.txt" -o "$tmp/groff.pdf" && check_pdf "groff $mode" "$tmp/groff.pdf" 1 || continue
    pdftotext -q -layout "$tmp/groff.pdf" - | sed 's/ *$//' | tr -d '\f' >"$tmp/groff.read"
    grep -q '^NAME$' "$tmp/groff.read" && grep -q '^DESCRIPTION$' "$tmp/groff.read" ||
      fail "groff $mode: headings not read back as NAME and DESCRIPTION"
    grep -q '?' "$tmp/groff.read" && fail "groff $mode: '?' in $(grep '?' "$tmp/groff.read")"
    grep -q 'Bold -> and <= stand-ins keep their columns\.' "$tmp/groff.read" ||
      fail "groff $mode: bold stand-ins not read back: $(grep 'stand-ins keep' "$tmp/groff.read")"
  done
fi

# ---- pages --------------------------------------------------------------------------------
layout_case lines_3 "--lines 3" '1\n2\n3\n4\n5\n6\n7\n' 3 '1\n2\n3\f4\n5\n6\f7'
layout_case lines_3_full "--lines 3" '1\n2\n3\n4\n5\n6\n' 2 '1\n2\n3\f4\n5\n6'
layout_case lines_1 "--lines=1" 'a\n\nb\n' 3 'a\f\fb'
layout_case lines_1_tab "--lines 1" "$(x 77)\tyz\n" 2 "$(x 77)\fyz"
layout_case wrap_across_pages "--lines 2" "a\n$(x 200)\nb\n" 3 "a\n$(x 80)\f$(x 80)\n$(x 40)\fb"
layout_case sixty_lines "" "$(seq 1 60 | tr '\n' '#' | sed 's/#/\\n/g')" 1 \
  "$(seq 1 60 | tr '\n' '#' | sed 's/#/\\n/g')"
layout_case sixty_one_lines "" "$(seq 1 61 | tr '\n' '#' | sed 's/#/\\n/g')" 2 \
  "$(seq 1 60 | tr '\n' '#' | sed 's/#/\\n/g')\f61"
layout_case sixty_wrapped "" "$(seq 1 58 | tr '\n' '#' | sed 's/#/\\n/g')$(x 170)\n" 2 \
  "$(seq 1 58 | tr '\n' '#' | sed 's/#/\\n/g')$(x 80)\n$(x 80)\f$(x 10)"
layout_case ff_between "" 'p1\fp2\n\fp3\f' 3 'p1\fp2\fp3'
layout_case ff_mid_line "" 'ab\fcd\n' 2 'ab\fcd'
layout_case ff_final "" 'a\n\f' 1 'a'
layout_case ff_only "" '\f' 1 ''
layout_case ff_twice "" '\f\f' 2 '\f'
layout_case ff_empty_page "" 'a\f\fb' 3 'a\f\fb'
layout_case ff_leading "" '\fa' 2 '\fa'
layout_case ff_then_newline "" 'a\f\nb' 2 'a\f\nb'
layout_case ff_after_full_page "--lines 2" 'a\nb\n\fc\n' 2 'a\nb\fc'
layout_case ff_crlf "" 'a\r\n\fb\r\n' 2 'a\fb'

# ---- line numbers -------------------------------------------------------------------------
# Right-aligned to the width of the largest, then a space; continuations are indented as
# far and unnumbered; tabs count from the text.
layout_case line_numbers "--line-numbers" 'one\n\ttab\n\nfour\n' 1 '1 one\n2         tab\n3\n4 four'
layout_case line_numbers_width "--line-numbers" "$(numbers 1 9)$(x 100)\n" 1 \
  "$(seq 1 9 | awk '{ printf " %d %d\\n", $1, $1 }')10 $(x 77)\n   $(x 23)"
layout_case line_numbers_pages "--line-numbers --lines 2" 'a\nb\nc\fd\n' 3 '1 a\n2 b\f3 c\f  d'

# ---- encodings ----------------------------------------------------------------------------
layout_case accents "" 'Café naïve Ærøskøbing Straße déjà vu\nÀÉÎÕÜ àéîõü ÿ ñ ç ¿¡ « » £ ¥ © ° ±\n' 1 \
  'Café naïve Ærøskøbing Straße déjà vu\nÀÉÎÕÜ àéîõü ÿ ñ ç ¿¡ « » £ ¥ © ° ±'
layout_case windows_1252 "" '€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ\n' 1 \
  '€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ'
layout_case no_code "" 'Ωmega 日本 😀 \xc2\x81 e\xcc\x81\n' 1 '?mega ?? ? ? é'
# Characters Windows-1252 lacks, as a manual page has them, take their plain stand-ins,
# which take as many columns as they have characters; zero-width ones take none.
layout_case stand_ins "" 'co\xe2\x80\x90operate non\xe2\x80\x91breaking \xe2\x80\x92 \xe2\x80\x95 \xe2\x88\x921 a\xe2\x86\x92b c\xe2\x86\x90d \xe2\x86\x91\xe2\x86\x93 x \xe2\x89\xa4 \xe2\x89\xa5 \xe2\x89\xa0 1\xe2\x80\xb2 2\xe2\x80\xb3\n─│┌┐└┘├┤┬┴┼═║╔╗╚╝\nen\xe2\x80\x82x em\xe2\x80\x83x thin\xe2\x80\x89x narrow\xe2\x80\xafx\nzero\xe2\x80\x8bwidth joi\xe2\x80\x8dner\xef\xbb\xbf.\n' 1 \
  "co-operate non-breaking - - -1 a->b c<-d ^v x <= >= != 1' 2\"\n-|+++++++++-|++++\nen x em x thin x narrow x\nzerowidth joiner."
# Decomposed accents are composed where the letter exists; other marks are dropped.
layout_case combining "" 'e\xcc\x81te\xcc\x81 A\xcc\x8a n\xcc\x83 c\xcc\xa7 s\xcc\x8c y\xcc\x88 | q\xcc\x81 e\xcc\xa3 x\xe2\x83\x9d|\n' 1 \
  'été Å ñ ç š ÿ | q e x|'
layout_case invalid_utf8 "" \
  'a\xff b\xc3 c\xe2\x82 d\xc0\xaf e\xed\xa0\x80 f\xf4\x90\x80\x80 g\x80\xbf h\xf8\x88\x80\x80\x80\n' 1 \
  'a? b? c?? d?? e??? f???? g?? h?????'
# Overlong forms of '/' in three and four bytes; the last character of each length.
layout_case overlong "" 'a\xe0\x80\xaf b\xf0\x80\x80\xaf c\xc2\x80 d\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\n' 1 \
  'a??? b???? c? d???'
layout_case truncated_at_end "" 'end\xe2\x82' 1 'end??'
layout_case bom "" '\xef\xbb\xbfstart\n\xef\xbb\xbfagain\n' 1 'start\nagain'
layout_case wide_chars_count_one "" "$(x 79 é)ab\n" 1 "$(x 79 é)a\nb"
layout_case raw_bytes "--raw" 'caf\xe9 \x80 \xc3\xa9\n' 1 'café € Ã©'
layout_case raw_bom "--raw" '\xef\xbb\xbfx\n' 1 'ï»¿x'
# Without --encoding a UTF-16 byte-order mark selects UTF-16; with it the mark is dropped.
layout_case utf16le_bom "" '\xff\xfea\x00\xe9\x00\n\x00\x92\x21\n\x00' 1 'aé\n->'
layout_case utf16be_bom "" '\xfe\xff\x00a\x00\xe9\x00\n\x25\x00' 1 'aé\n-'
layout_case encoding_latin1 "--encoding ISO-8859-1" 'caf\xe9 \xa4\n' 1 'café ¤'
layout_case encoding_cp437 "--encoding=CP437" '\xda\xc4\xbf \xb3 \x82\n' 1 '+-+ | é'
layout_case encoding_utf16le "--encoding UTF-16LE" '\xff\xfea\x00\n\x00' 1 'a'
layout_case encoding_utf8 "--encoding utf-8" '\xe2\x86\x92\n' 1 '->'

# ---- font size, compression ---------------------------------------------------------------
# The width of a word's box tells the font size: Courier is 0.6 em wide.
word_width() {
  pdftotext -q -bbox "$1" - | awk -F'"' '/<word / { printf "%.1f\n", $6 - $2; exit }'
}
checks=$((checks + 1))
printf 'abcde\n' >"$tmp/size.txt"
for size in 1 10 20 72; do
  opts="--font-size $size"
  [ "$size" = 10 ] && opts=""
  # shellcheck disable=SC2086
  "$tool" --no-header $opts "$tmp/size.txt" -o "$tmp/size.pdf" && check_pdf "size $size" "$tmp/size.pdf" 1
  want=$(awk -v s="$size" 'BEGIN { printf "%.1f\n", 5 * 0.6 * s }')
  have=$(word_width "$tmp/size.pdf")
  [ "$have" = "$want" ] || fail "font size $size: word width $have, expected $want"
done
# The size sets the columns and lines that fit the text area (480 points wide, baselines
# from 748 down to 40): floor(480 / (0.6 S)) columns, floor(708 / (1.2 S)) + 1 lines.
grid_size=7 layout_case size_7 "--font-size 7" "$(x 120)\n$(numbers 1 90)" 2 \
  "$(x 114)\n$(x 6)\n$(numbers 1 83)\f$(numbers 84 90)"
grid_size=20 layout_case size_20 "--font-size=20" "$(x 45)\n$(numbers 1 90)" 4 \
  "$(x 40)\n$(x 5)\n$(numbers 1 28)\f$(numbers 29 58)\f$(numbers 59 88)\f89\n90"
grid_size=12 layout_case size_12 "--font-size 12" "$(x 67)\n$(numbers 1 50)" 2 \
  "$(x 66)\nx\n$(numbers 1 48)\f49\n50"
grid_size=72 layout_case size_72 "--font-size 72" "$(x 12)\n$(numbers 1 9)" 2 \
  "$(x 11)\nx\n$(numbers 1 7)\f8\n9"
# --columns and --lines may ask for fewer.
layout_case columns_40 "--columns 40" "$(x 45)\n" 1 "$(x 40)\n$(x 5)"
grid_size=7 layout_case size_7_fewer "--lines 3 --font-size 7 --columns=100" "$(x 101)\n1\n2\n" 2 \
  "$(x 100)\nx\n1\f2"
grid_size=7 layout_case size_7_escaped "--font-size 7" "$(x 100 '(')\\\\$(x 13 ')')\n" 1 \
  "$(x 100 '(')\\\\$(x 13 ')')"

checks=$((checks + 1))
printf 'compressed (or not)\nsecond line\n\fpage two\n' >"$tmp/c.txt"
"$tool" "$tmp/c.txt" -o "$tmp/c.pdf" && "$tool" --no-compress "$tmp/c.txt" -o "$tmp/plain.pdf"
check_pdf compressed "$tmp/c.pdf" 2 && check_pdf plain "$tmp/plain.pdf" 2
[ "$(grep -c -a '/FlateDecode' "$tmp/c.pdf")" = 2 ] || fail "compressed: not 2 FlateDecode streams"
grep -q -a 'Tj' "$tmp/c.pdf" && fail "compressed: text operators stored in the clear"
grep -q -a 'FlateDecode' "$tmp/plain.pdf" && fail "--no-compress: a stream is still compressed"
grep -q -a '(compressed \\(or not\\)) Tj' "$tmp/plain.pdf" || fail "--no-compress: text not plain"
[ "$(grid "$tmp/c.pdf")" = "$(grid "$tmp/plain.pdf")" ] || fail "--no-compress: other text"

# ---- standard input and output ------------------------------------------------------------
# The same title and a fixed time in the header make the files of every way the same.
# Standard output that is a pipe is written directly, so TMPDIR may name no folder; a
# regular file gets a copy of a temporary file in TMPDIR, which is removed.
checks=$((checks + 1))
printf 'from a pipe\n\tindented\n' >"$tmp/io.txt"
export SOURCE_DATE_EPOCH=1234567890
"$tool" --title io "$tmp/io.txt" -o "$tmp/io-file.pdf"
"$tool" --title io -o "$tmp/io-stdin.pdf" <"$tmp/io.txt" || fail "stdin: exit status $?"
"$tool" --title io - -o "$tmp/io-dash.pdf" <"$tmp/io.txt" || fail "stdin as -: exit status $?"
mkdir "$tmp/tmpdir"
TMPDIR="$tmp/nowhere" "$tool" --title io "$tmp/io.txt" -o - | cat >"$tmp/io-stdout.pdf" ||
  fail "stdout into a pipe: exit status $?"
cat "$tmp/io.txt" | TMPDIR="$tmp/tmpdir" "$tool" --title io -o - >"$tmp/io-pipes.pdf" ||
  fail "pipes: exit status $?"
mkfifo "$tmp/io.fifo"
cat "$tmp/io.fifo" >"$tmp/io-fifo.pdf" &
TMPDIR="$tmp/nowhere" "$tool" --title io "$tmp/io.txt" -o "$tmp/io.fifo" || fail "FIFO: exit status $?"
wait
(TMPDIR="$tmp/nowhere" "$tool" --title io "$tmp/io.txt" -o /dev/stdout | cat >"$tmp/io-devstdout.pdf") ||
  fail "/dev/stdout on a pipe: exit status $?"
for f in io-stdin io-dash io-stdout io-pipes io-fifo io-devstdout; do
  cmp -s "$tmp/io-file.pdf" "$tmp/$f.pdf" || fail "$f: not the same PDF as from the file"
done
rm "$tmp/io.fifo"
unset SOURCE_DATE_EPOCH
[ -z "$(ls -A "$tmp/tmpdir")" ] || fail "-o -: temporary files left in TMPDIR: $(ls -A "$tmp/tmpdir")"
# A terminal is written directly too (script gives the command one; the terminal turns
# line ends into CR LF, so only the end of the file is looked at).
if command -v script >/dev/null && script -qec true /dev/null </dev/null >/dev/null 2>&1; then
  checks=$((checks + 1))
  tty_out=$(script -qec "TMPDIR='$tmp/nowhere' '$tool' '$tmp/io.txt' -o -; echo \"status=\$?\"" \
    /dev/null </dev/null | tr -d '\r' | tail -2 | tr '\n' ' ')
  [ "$tty_out" = "%%EOF status=0 " ] || fail "-o - on a terminal: ends with '$tty_out'"
fi
# A reader that goes away early ends the command by SIGPIPE, with no message, as cat ends.
checks=$((checks + 1))
seq 1 30000 >"$tmp/many.txt"
status=$(TMPDIR="$tmp/nowhere" "$tool" --no-compress "$tmp/many.txt" -o - 2>"$tmp/sigpipe.err" | head -c1 >/dev/null; echo "${PIPESTATUS[0]}")
[ "$status" = 141 ] && [ ! -s "$tmp/sigpipe.err" ] ||
  fail "reader gone: status $status (expected 141, SIGPIPE), message '$(cat "$tmp/sigpipe.err")'"
check_pdf stdout "$tmp/io-stdout.pdf" 1
[ "$(grid "$tmp/io-stdout.pdf")" = "$(pages_of 'from a pipe\n        indented')" ] ||
  fail "stdout: other text"
# Options may come after INPUT, and -- ends them.
printf 'dash\n' >"$tmp/-lead.txt"
(cd "$tmp" && "$tool" -o dash.pdf -- -lead.txt) && check_pdf "after --" "$tmp/dash.pdf" 1 ||
  fail "-- before an INPUT beginning with -"

# ---- output file: permissions, replacement --------------------------------------------------
export SOURCE_DATE_EPOCH=1234567890
checks=$((checks + 1))
mkdir "$tmp/out"
(umask 027 && "$tool" --title io "$tmp/io.txt" -o "$tmp/out/new.pdf")
[ "$(stat -c %a "$tmp/out/new.pdf")" = 640 ] || fail "new output: mode $(stat -c %a "$tmp/out/new.pdf"), expected 640 under umask 027"
printf 'old' >"$tmp/out/old.pdf"
chmod 604 "$tmp/out/old.pdf"
"$tool" --title io "$tmp/io.txt" -o "$tmp/out/old.pdf"
[ "$(stat -c %a "$tmp/out/old.pdf")" = 604 ] || fail "replaced output: mode not kept"
cmp -s "$tmp/out/old.pdf" "$tmp/io-file.pdf" || fail "replaced output: not the new PDF"
(cd "$tmp/out" && "$tool" --title io ../io.txt -o here.pdf) && cmp -s "$tmp/out/here.pdf" "$tmp/io-file.pdf" ||
  fail "output without a folder in its name"
[ "$(ls -A "$tmp/out" | sort | tr '\n' ' ')" = "here.pdf new.pdf old.pdf " ] ||
  fail "output folder holds more than the outputs: $(ls -A "$tmp/out")"
# A link to the output stays a link; the file it names gets the new PDF.
printf 'old' >"$tmp/linked.pdf"
ln -s ../linked.pdf "$tmp/out/link.pdf"
"$tool" --title io "$tmp/io.txt" -o "$tmp/out/link.pdf"
[ -L "$tmp/out/link.pdf" ] && cmp -s "$tmp/linked.pdf" "$tmp/io-file.pdf" ||
  fail "output through a symbolic link: link replaced or file not written"
rm "$tmp/out/link.pdf"
"$tool" --title io "$tmp/io.txt" -o /dev/null || fail "/dev/null as OUTPUT: exit status $?"
[ -c /dev/null ] || fail "/dev/null is no longer a device"
unset SOURCE_DATE_EPOCH

# ---- errors -------------------------------------------------------------------------------
# Each runs with an existing OUTPUT that must come out unchanged, with nothing beside it.
mkdir "$tmp/err" "$tmp/err/adir"
printf 'previous contents' >"$tmp/err/keep.pdf"
printf 'some text\n' >"$tmp/err/in.txt"
keep="$tmp/err/keep.pdf"
error_case() {
  local status=$1 message=$2
  shift 2
  checks=$((checks + 1))
  local err code
  err=$(cd "$tmp/err" && "$tool" "$@" 2>&1 >/dev/null)
  code=$?
  [ "$code" = "$status" ] || fail "$*: exit status $code, expected $status"
  if [ "$(printf '%s\n' "$err" | wc -l)" != 1 ] || [ "${err#velk-text2pdf: }" = "$err" ]; then
    fail "$*: not one line beginning 'velk-text2pdf: ': $err"
  elif [[ ! "$err" =~ $message ]]; then
    fail "$*: message '$err' does not match '$message'"
  fi
  [ "$(cat "$keep")" = "previous contents" ] || fail "$*: the existing OUTPUT was changed"
  [ "$(cat "$tmp/err/in.txt")" = "some text" ] || fail "$*: the input was changed"
  [ "$(ls -A "$tmp/err" | sort | tr '\n' ' ')" = "adir in.txt keep.pdf " ] ||
    fail "$*: files left behind: $(ls -A "$tmp/err")"
}
error_case 1 '^velk-text2pdf: cannot open nothere\.txt: No such file or directory$' \
  nothere.txt -o "$keep"
error_case 1 '^velk-text2pdf: cannot read adir: Is a directory$' adir -o "$keep"
error_case 1 "^velk-text2pdf: cannot write $tmp/err/no/such/out\.pdf: No such file or directory$" \
  in.txt -o "$tmp/err/no/such/out.pdf"
error_case 1 '^velk-text2pdf: cannot write adir: Is a directory$' in.txt -o adir
error_case 1 '^velk-text2pdf: cannot write /dev/full: No space left on device$' in.txt -o /dev/full
# Several inputs: any that cannot be read stops everything before a page is made.
error_case 1 '^velk-text2pdf: cannot open nothere\.txt: No such file or directory$' \
  in.txt nothere.txt -o "$keep"
error_case 1 '^velk-text2pdf: cannot read adir: Is a directory$' in.txt adir in.txt -o "$keep"
# An OUTPUT that is an input, by its name, through a link, or as another name of the file,
# is refused before anything is read or written.
mkdir "$tmp/same"
ln -s ../err/in.txt "$tmp/same/soft.txt"
ln "$tmp/err/in.txt" "$tmp/same/hard.txt"
error_case 1 '^velk-text2pdf: cannot write in\.txt: it is the input in\.txt$' in.txt -o in.txt
error_case 1 '^velk-text2pdf: cannot write in\.txt: it is the input in\.txt$' "$keep" in.txt -o in.txt
error_case 1 "^velk-text2pdf: cannot write in\.txt: it is the input $tmp/same/soft\.txt\$" \
  "$tmp/same/soft.txt" -o in.txt
error_case 1 "^velk-text2pdf: cannot write $tmp/same/soft\.txt: it is the input in\.txt\$" \
  in.txt -o "$tmp/same/soft.txt"
error_case 1 "^velk-text2pdf: cannot write $tmp/same/hard\.txt: it is the input in\.txt\$" \
  in.txt -o "$tmp/same/hard.txt"
# The same through standard input and standard output (appended to, so that the shell
# does not empty the file first).
checks=$((checks + 1))
for how in stdin stdout; do
  if [ $how = stdin ]; then
    err=$(cd "$tmp/err" && "$tool" -o in.txt <in.txt 2>&1)
    code=$?
    want="velk-text2pdf: cannot write in.txt: it is standard input"
  else
    err=$(cd "$tmp/err" && "$tool" in.txt -o - 2>&1 >>in.txt)
    code=$?
    want="velk-text2pdf: cannot write standard output: it is the input in.txt"
  fi
  [ "$code" = 1 ] && [ "$err" = "$want" ] && [ "$(cat "$tmp/err/in.txt")" = "some text" ] ||
    fail "output is the input through $how: status $code, message '$err', input '$(cat "$tmp/err/in.txt")'"
done
[ "$(ls -A "$tmp/err" | sort | tr '\n' ' ')" = "adir in.txt keep.pdf " ] ||
  fail "output is the input: files left behind: $(ls -A "$tmp/err")"
# Long options shortened to a prefix that names no single option.
error_case 2 '^velk-text2pdf: option --no is ambiguous: --no-.*, --no-.* \(see --help\)$' \
  --no in.txt -o "$keep"
error_case 2 '^velk-text2pdf: option --raw takes no value \(see --help\)$' --ra=1 in.txt -o "$keep"
error_case 2 '^velk-text2pdf: option --title needs a text$' in.txt -o "$keep" --ti
error_case 2 '^velk-text2pdf: unknown option --outputs \(see --help\)$' --outputs "$keep" in.txt
error_case 2 '^velk-text2pdf: missing -o OUTPUT \(see --help\)$' in.txt
error_case 2 '^velk-text2pdf: option -o needs a file name' in.txt -o
error_case 2 '^velk-text2pdf: option -o needs a file name' in.txt -o ''
error_case 2 '^velk-text2pdf: unknown option --bogus \(see --help\)$' --bogus in.txt -o "$keep"
error_case 2 '^velk-text2pdf: unknown option -x' -x in.txt -o "$keep"
for bad in 0 61 -1 abc 10x ' 5' ''; do
  error_case 2 "^velk-text2pdf: option --lines needs a number from 1 to 60, not '$bad'\$" \
    --lines "$bad" in.txt -o "$keep"
done
error_case 2 "^velk-text2pdf: option --lines needs a number from 1 to 60\$" in.txt -o "$keep" --lines
error_case 2 "^velk-text2pdf: option --output needs a file name" in.txt --output
error_case 2 "^velk-text2pdf: option --lines needs a number from 1 to 30, not '31'\$" \
  --lines 31 --font-size 20 in.txt -o "$keep"
error_case 2 "^velk-text2pdf: option --columns needs a number from 1 to 114, not '115'\$" \
  --font-size 7 --columns 115 in.txt -o "$keep"
for bad in 0 17 x ''; do
  error_case 2 "^velk-text2pdf: option --tab-size needs a number from 1 to 16, not '$bad'\$" \
    --tab-size "$bad" in.txt -o "$keep"
done
error_case 2 '^velk-text2pdf: options --raw and --encoding exclude each other' \
  --raw --encoding latin1 in.txt -o "$keep"
error_case 2 "^velk-text2pdf: unknown encoding 'NO-SUCH' \\(iconv -l lists them\\)\$" \
  --encoding NO-SUCH in.txt -o "$keep"
for bad in 0 73 1.5; do
  error_case 2 "^velk-text2pdf: option --font-size needs a number from 1 to 72, not '$bad'\$" \
    --font-size="$bad" in.txt -o "$keep"
done
if [ "$(id -u)" != 0 ]; then # permissions do not stop root
  cp "$tmp/err/in.txt" "$tmp/locked.txt" && chmod 000 "$tmp/locked.txt"
  error_case 1 'cannot open .*locked\.txt: Permission denied' "$tmp/locked.txt" -o "$keep"
fi
# A write that fails half-way (the file size limit, with its signal ignored so that the
# write reports EFBIG) leaves the existing OUTPUT as it was and no temporary file.
seq 1 20000 >"$tmp/big-in.txt"
checks=$((checks + 1))
err=$(cd "$tmp/err" && trap '' XFSZ && ulimit -f 8 && "$tool" "$tmp/big-in.txt" -o "$keep" 2>&1)
code=$?
[ "$code" = 1 ] || fail "half-way failure: exit status $code"
[[ "$err" =~ ^velk-text2pdf:\ cannot\ write\ .*keep\.pdf:\ File\ too\ large$ ]] ||
  fail "half-way failure: message '$err'"
[ "$(cat "$keep")" = "previous contents" ] || fail "half-way failure: the existing OUTPUT changed"
[ "$(ls -A "$tmp/err" | sort | tr '\n' ' ')" = "adir in.txt keep.pdf " ] ||
  fail "half-way failure: files left behind: $(ls -A "$tmp/err")"
checks=$((checks + 1))
err=$(TMPDIR="$tmp/tmpdir" "$tool" "$tmp/err/in.txt" -o - 2>&1 >/dev/full)
code=$?
[ "$code" = 1 ] && [ "$err" = "velk-text2pdf: cannot write standard output: No space left on device" ] ||
  fail "full standard output: status $code, message '$err'"
[ -z "$(ls -A "$tmp/tmpdir")" ] || fail "full standard output: temporary file left in TMPDIR"
# A signal at any moment, while the document is built or written, leaves the existing
# OUTPUT as it was (or, had the command just finished, the whole new PDF) and nothing
# beside it. SIGKILL cannot be caught: that the temporary file is anonymous until it is
# complete is what leaves nothing then, where the file system has such files.
checks=$((checks + 1))
seq 1 1500000 >"$tmp/signal-in.txt"
anonymous=no
python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY, 0o600))' \
  "$tmp/err" 2>/dev/null && anonymous=yes
for sig in INT TERM HUP KILL; do
  [ $sig = KILL ] && [ $anonymous = no ] && continue
  for delay in 0.1 0.5 0.9; do
    code=$( (timeout --preserve-status -s $sig $delay "$tool" "$tmp/signal-in.txt" -o "$keep"
      echo $?) 2>/dev/null)
    if [ "$(cat "$keep")" != "previous contents" ]; then
      # Replaced: by the whole new PDF only (the signal came once it was in place).
      qpdf --check "$keep" >/dev/null 2>&1 ||
        fail "SIG$sig after $delay s: status $code, the existing OUTPUT is neither old nor new"
      printf 'previous contents' >"$keep"
    fi
    [ "$(ls -A "$tmp/err" | sort | tr '\n' ' ')" = "adir in.txt keep.pdf " ] ||
      fail "SIG$sig after $delay s: files left behind: $(ls -A "$tmp/err")"
    rm -f "$tmp"/err/.velk-text2pdf-*
  done
done

# ---- where the file system has no anonymous files -------------------------------------------
# A preloaded shim makes open(O_TMPFILE) fail as such file systems do, so that the
# temporary file is named from the start: the file is replaced all the same, a failed
# write and a caught signal remove it. (Not in the sanitizer build, whose runtime must be
# loaded first.)
if command -v cc >/dev/null && ! grep -q '^VELK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  checks=$((checks + 1))
  cat >"$tmp/no-tmpfile.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>
/* Says that it refused, in the file that NO_TMPFILE_MARK names. */
int open(const char *path, int flags, ...) {
  int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  va_list args;
  int mode;
  va_start(args, flags);
  mode = (flags & O_CREAT) == O_CREAT || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
  va_end(args);
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    const char *mark = getenv("NO_TMPFILE_MARK");
    if (mark != NULL) close(real(mark, O_WRONLY | O_CREAT, 0600));
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(path, flags, mode);
}
EOF
  if cc -shared -fPIC -o "$tmp/no-tmpfile.so" "$tmp/no-tmpfile.c" -ldl; then
    named() { LD_PRELOAD="$tmp/no-tmpfile.so" "$tool" "$@"; }
    NO_TMPFILE_MARK="$tmp/refused" named --title io "$tmp/io.txt" -o "$tmp/err/new.pdf" &&
      check_pdf "named temporary file" "$tmp/err/new.pdf" 1 || fail "named temporary file: exit status $?"
    [ -e "$tmp/refused" ] || fail "named temporary file: the shim did not take the place of open"
    rm -f "$tmp/err/new.pdf"
    err=$(cd "$tmp/err" && trap '' XFSZ && ulimit -f 8 && named "$tmp/big-in.txt" -o "$keep" 2>&1)
    [[ "$err" =~ ^velk-text2pdf:\ cannot\ write\ .*keep\.pdf:\ File\ too\ large$ ]] ||
      fail "named temporary file, half-way failure: message '$err'"
    for sig in INT TERM; do
      for delay in 0.1 0.5 0.9; do
        ( (LD_PRELOAD="$tmp/no-tmpfile.so" timeout --preserve-status -s $sig $delay "$tool" \
          "$tmp/signal-in.txt" -o "$keep") 2>/dev/null)
        if [ "$(cat "$keep")" != "previous contents" ]; then
          qpdf --check "$keep" >/dev/null 2>&1 ||
            fail "named temporary file, SIG$sig after $delay s: OUTPUT neither old nor new"
          printf 'previous contents' >"$keep"
        fi
      done
    done
    [ "$(cat "$keep")" = "previous contents" ] || fail "named temporary file: the existing OUTPUT changed"
    [ "$(ls -A "$tmp/err" | sort | tr '\n' ' ')" = "adir in.txt keep.pdf " ] ||
      fail "named temporary file: files left behind: $(ls -A "$tmp/err")"
  fi
fi

# ---- several inputs and page headers ------------------------------------------------------
# Inputs for the cases, in a folder of their own; names are as given on the command line.
mkdir "$tmp/multi"
printf 'one\n' >"$tmp/multi/one.txt"
printf 'p1\fp2\fp3\n' >"$tmp/multi/three.txt"
: >"$tmp/multi/empty.txt"
printf 'no line end' >"$tmp/multi/open.txt"
printf 'x\n' >"$tmp/multi/(a)\\b.txt"
printf 'x\n' >"$tmp/multi/a-rather-long-name-for-a-header-line.txt"
printf 'x\n' >"$tmp/multi/café∞.txt"
# The header line as it reads back: the name from column 0, the time from column 32, the
# page text ending at column 80.
header() {
  NAME=$1 TIME=$2 PAGE="Page $3 of $4" LC_ALL=C awk 'BEGIN {
      name = ENVIRON["NAME"]; time = ENVIRON["TIME"]; page = ENVIRON["PAGE"]
      line = name; while (chars(line) < 32) line = line " "
      line = line time; while (chars(line) < 80 - length(page)) line = line " "
      print line page
    }
    function chars(s) { gsub(/[\200-\277]/, "", s); return length(s) }'
}
# One case: options and inputs (a word list), the headers expected page by page (one
# line each, "-" for none), and the pages' text. Standard input is one.txt, and
# SOURCE_DATE_EPOCH fixes the time.
t="2009-02-13 23:31"
multi_case() {
  local name=$1 args=$2 expected_headers=$3 expected=$4
  checks=$((checks + 1))
  local code=0
  # shellcheck disable=SC2086
  (cd "$tmp/multi" && SOURCE_DATE_EPOCH=1234567890 "$tool" $args -o "$tmp/$name.pdf" \
    2>"$tmp/$name.err" <"$tmp/multi/one.txt") || code=$?
  if [ "$code" != 0 ]; then
    fail "$name: exit status $code: $(cat "$tmp/$name.err")"
    return
  fi
  check_pdf "$name" "$tmp/$name.pdf" "$(printf '%s\n' "$expected_headers" | wc -l)" || return
  if ! diff <(printf '%s\n' "$expected_headers" | sed 's/^-$//') <(headers "$tmp/$name.pdf") \
    >"$tmp/$name.diff"; then
    fail "$name: headers differ (expected <, read back >):"
    cat "$tmp/$name.diff"
  fi
  if ! diff <(pages_of "$expected") <(grid "$tmp/$name.pdf") >"$tmp/$name.diff"; then
    fail "$name: text differs (expected <, read back >):"
    cat "$tmp/$name.diff"
  fi
}
multi_case multi_inputs "one.txt three.txt empty.txt open.txt one.txt" \
  "$(header one.txt "$t" 1 1; header three.txt "$t" 1 3; header three.txt "$t" 2 3
    header three.txt "$t" 3 3; header empty.txt "$t" 1 1; header open.txt "$t" 1 1
    header one.txt "$t" 1 1)" \
  'one\fp1\fp2\fp3\f\fno line end\fone'
multi_case multi_stdin "one.txt - three.txt" \
  "$(header one.txt "$t" 1 1; header stdin "$t" 1 1; header three.txt "$t" 1 3
    header three.txt "$t" 2 3; header three.txt "$t" 3 3)" 'one\fone\fp1\fp2\fp3'
multi_case multi_lines "--lines 1 three.txt one.txt" \
  "$(header three.txt "$t" 1 3; header three.txt "$t" 2 3; header three.txt "$t" 3 3
    header one.txt "$t" 1 1)" 'p1\fp2\fp3\fone'
multi_case multi_title "--title Report three.txt one.txt" \
  "$(header Report "$t" 1 3; header Report "$t" 2 3; header Report "$t" 3 3
    header Report "$t" 1 1)" 'p1\fp2\fp3\fone'
multi_case multi_no_header "--no-header three.txt one.txt" "$(printf -- '-\n-\n-\n-')" \
  'p1\fp2\fp3\fone'
multi_case header_stdin_only "" "$(header stdin "$t" 1 1)" 'one'
multi_case header_size_20 "--font-size 20 one.txt" "$(header one.txt "$t" 1 1)" 'one'
multi_case header_escapes "(a)\\b.txt" "$(header '(a)\b.txt' "$t" 1 1)" 'x'
multi_case header_long_name "a-rather-long-name-for-a-header-line.txt" \
  "$(long=a-rather-long-name-for-a-header-line.txt; header "...${long: -28}" "$t" 1 1)" 'x'
multi_case header_utf8_name "café∞.txt" "$(header 'café?.txt' "$t" 1 1)" 'x'
multi_case header_page_10 "--lines 1 three.txt three.txt three.txt three.txt" \
  "$(for i in 1 2 3 4; do for p in 1 2 3; do header three.txt "$t" $p 3; done; done)" \
  'p1\fp2\fp3\fp1\fp2\fp3\fp1\fp2\fp3\fp1\fp2\fp3'
printf '%s\n' $(seq 1 12) >"$tmp/multi/twelve.txt"
multi_case header_two_digits "--lines 1 twelve.txt" \
  "$(for p in $(seq 1 12); do header twelve.txt "$t" "$p" 12; done)" \
  "$(seq 1 12 | tr '\n' '#' | sed 's/#$//; s/#/\\f/g')"

# Without SOURCE_DATE_EPOCH: a file's modification time in local time, and for standard
# input the current time.
checks=$((checks + 1))
touch -d @1234567890 "$tmp/multi/one.txt"
(cd "$tmp/multi" && TZ=XYZ-3 "$tool" one.txt -o "$tmp/local.pdf")
[ "$(headers "$tmp/local.pdf")" = "$(header one.txt "2009-02-14 02:31" 1 1)" ] ||
  fail "local time header: $(headers "$tmp/local.pdf")"
before=$(TZ=XYZ-3 date '+%Y-%m-%d %H:%M')
TZ=XYZ-3 "$tool" -o "$tmp/now.pdf" <"$tmp/multi/one.txt"
after=$(TZ=XYZ-3 date '+%Y-%m-%d %H:%M')
now_header=$(headers "$tmp/now.pdf")
[ "$now_header" = "$(header stdin "$before" 1 1)" ] ||
  [ "$now_header" = "$(header stdin "$after" 1 1)" ] ||
  fail "standard input header: '$now_header', expected the time $before"
err=$(SOURCE_DATE_EPOCH=soon "$tool" "$tmp/multi/one.txt" -o "$tmp/bad-epoch.pdf" 2>&1)
code=$?
[ "$code" = 1 ] && [ ! -e "$tmp/bad-epoch.pdf" ] &&
  [ "$err" = "velk-text2pdf: SOURCE_DATE_EPOCH is not a number of seconds since 1970: 'soon'" ] ||
  fail "SOURCE_DATE_EPOCH=soon: status $code, message '$err'"

# ---- long options shortened ---------------------------------------------------------------
# Each shortened form does what the full one does: the same file, or the same output.
checks=$((checks + 1))
export SOURCE_DATE_EPOCH=1234567890
printf 'short (and) long\n\tforms\n' >"$tmp/abbrev.txt"
a="$tmp/abbrev-a.pdf" b="$tmp/abbrev-b.pdf"
while IFS='|' read -r short full; do
  rm -f "$a" "$b"
  # shellcheck disable=SC2086
  if ! "$tool" $short "$tmp/abbrev.txt" >"$tmp/abbrev-short.out" 2>&1 ||
    ! "$tool" $full "$tmp/abbrev.txt" >"$tmp/abbrev-full.out" 2>&1; then
    fail "abbreviation '$short' or '$full' failed: $(cat "$tmp/abbrev-short.out" "$tmp/abbrev-full.out")"
  elif ! cmp -s "$tmp/abbrev-short.out" "$tmp/abbrev-full.out"; then
    fail "abbreviation '$short': other output than '$full'"
  elif [ -e "$b" ] && ! cmp -s "$a" "$b"; then
    fail "abbreviation '$short': not the file of '$full'"
  fi
done <<CASES
--out=$a|--output=$b
--out $a|--output $b
--o $a|-o $b
--font=8 -o $a|--font-size=8 -o $b
--f 8 -o $a|--font-size 8 -o $b
--ti=T -o $a|--title=T -o $b
--no-h -o $a|--no-header -o $b
--no-c -o $a|--no-compress -o $b
--ra -o $a|--raw -o $b
--vers|--version
--he|--help
CASES
unset SOURCE_DATE_EPOCH

# ---- help and version ---------------------------------------------------------------------
checks=$((checks + 1))
[ "$("$tool" --version)" = "velk-text2pdf 1.0.0" ] || fail "--version"
"$tool" --help | grep -q '^Usage: velk-text2pdf \[OPTION\]... \[INPUT\]... -o OUTPUT$' || fail "--help"
[ "$("$tool" -h)" = "$("$tool" --help)" ] || fail "-h and --help differ"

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

echo "text2pdf: $checks groups of checks, $failures failures"
[ "$failures" = 0 ]

#!/usr/bin/env bash
# text2pdf_layout_test.sh - velk-text2pdf's pages read back as grids: lines, wrapping,
# tabs, controls, overstrike, escape sequences, pages, line numbers, encodings, font sizes
# and compression. (Line ends, CR and CR LF among them, are the pipeline test's.)
source "$1/tests/support/text2pdf_cases.sh"

# ---- lines, wrapping and tabs -------------------------------------------------------------
layout_case plain "" 'one\ntwo\n' 1 'one\ntwo'
layout_case no_final_newline "" 'one\ntwo' 1 'one\ntwo'
layout_case empty_input "" '' 1 ''
layout_case one_newline "" '\n' 1 ''
layout_case blank_lines "" '\n\nthree\n\n\nsix\n\n' 1 '\n\nthree\n\n\nsix'
layout_case escapes "" '(a) \\b\\ (c\n))((\n' 1 '(a) \\b\\ (c\n))(('
layout_case spaces "" '  two  spaces  and\n     five\n' 1 '  two  spaces  and\n     five'
layout_case wrap_80 "" "$(x 80)\nnext\n" 1 "$(x 80)\nnext"
layout_case wrap_81 "" "$(x 81)\nnext\n" 1 "$(x 80)\nx\nnext"
layout_case wrap_160 "" "$(x 160)\nnext\n" 1 "$(x 80)\n$(x 80)\nnext"
layout_case wrap_161 "" "$(x 161)\nnext" 1 "$(x 80)\n$(x 80)\nx\nnext"
# --truncate-lines cuts a long line at the columns; with line numbers too.
layout_case truncate "--truncate-lines" "$(x 81)\nnext\n$(x 200)\n" 1 "$(x 80)\nnext\n$(x 80)"
layout_case truncate_numbers "--truncate-lines --line-numbers --chars-per-line 10" "$(x 12)\nab\n" 1 \
  "1 $(x 8)\n2 ab"
layout_case truncate_tab "--truncate-lines --chars-per-line 5" "ab\tc\nd\n" 1 "ab\nd"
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

# --mark-wrapped-lines: a '+' right after each line that goes on in the next (at x = 50 +
# 80 * 6 at size 10, in the right margin; read back as its box's left edge and bottom, on
# the baselines 92 and 104 below the top), none after the last piece or a line that fits.
checks=$((checks + 1))
printf '%s\nshort\n%s\n' "$(x 170)" "$(x 80)" >"$tmp/marked.txt"
"$tool" --no-header --mark-wrapped-lines "$tmp/marked.txt" -o "$tmp/marked.pdf" && check_pdf marked "$tmp/marked.pdf" 1
marks=$(pdftotext -q -bbox "$tmp/marked.pdf" - | awk -F'"' '/<word / { w = $0; sub(/^[^>]*>/, "", w); sub(/<.*/, "", w)
  if (w == "+") printf "%.2f,%.2f ", $2, $8 }')
[ "$marks" = "530.00,93.57 530.00,105.57 " ] || fail "wrap marks at '$marks'"
[ "$(grid "$tmp/marked.pdf" | tr -d '+')" = "$(pages_of "$(x 80)\n$(x 80)\n$(x 10)\nshort\n$(x 80)")" ] ||
  fail "wrap marks: text changed"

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
# Line 2 (baseline 737.89 on A4), columns 3 and 4: x = 50 + 3 * 6, 12 wide, just below the
# baseline.
grep -q -a '^68 736.64 12 0.5 re$' "$tmp/marks.pdf" || fail "overstrike: no underline under 'xy'"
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
# A sequence that is not valid in the encoding becomes one '?', and the text goes on at the
# next character: a step of the encoding's own code unit (a byte; two in UTF-16 and UCS-2,
# four in UCS-4), whatever digits its name has.
# Bytes of the ASCII range that stand for other characters: Shift_JIS 0x5C the yen sign,
# 0x7E the overline (set as '~'); Johab 0x5C the won sign (set as 'W').
layout_case sjis_ascii "--encoding SHIFT_JIS" 'a\\b~c\n' 1 'a¥b~c'
layout_case johab_ascii "--encoding JOHAB" '5\\\n' 1 '5W'
layout_case invalid_cp932 "--encoding CP932" 'a\xffbcd\n' 1 'a?bcd'
layout_case invalid_cp1162 "--encoding CP1162" 'a\xffbc\n' 1 'a?bc'
layout_case invalid_sjis "--encoding SJIS" 'a\xffb \x82\xa0\n' 1 'a?b ?'
layout_case invalid_utf16le "--encoding UTF-16LE" 'a\0\x00\xdcb\0c\0\n\0' 1 'a?bc'
layout_case invalid_unicodelittle "--encoding UNICODELITTLE" 'a\0\x00\xd8b\0c\0\n\0' 1 'a?bc'
layout_case invalid_wchar_t "--encoding WCHAR_T" 'a\0\0\0\xff\xff\xff\xffb\0\0\0c\0\0\0\n\0\0\0' 1 'a?bc'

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
# --chars-per-line and --lines-per-page (--lines, shortened) may ask for fewer.
layout_case columns_40 "--chars-per-line 40" "$(x 45)\n" 1 "$(x 40)\n$(x 5)"
grid_size=7 layout_case size_7_fewer "--lines-per-page 3 --font-size 7 --chars-per-line=100" "$(x 101)\n1\n2\n" 2 \
  "$(x 100)\nx\n1\f2"
grid_size=7 layout_case size_7_escaped "--font-size 7" "$(x 100 '(')\\\\$(x 13 ')')\n" 1 \
  "$(x 100 '(')\\\\$(x 13 ')')"

checks=$((checks + 1))
printf 'compressed (or not)\nsecond line\n\fpage two\n' >"$tmp/c.txt"
"$tool" "$tmp/c.txt" -o "$tmp/c.pdf" && "$tool" --no-compress "$tmp/c.txt" -o "$tmp/plain.pdf"
check_pdf compressed "$tmp/c.pdf" 2 && check_pdf plain "$tmp/plain.pdf" 2
[ "$(grep -c -a '/FlateDecode' "$tmp/c.pdf")" = 2 ] || fail "compressed: not 2 FlateDecode streams"
# (The whole text operator: two bytes such as "Tj" may well occur in compressed data.)
grep -q -a '(compressed \\(or not\\)) Tj' "$tmp/c.pdf" && fail "compressed: text operators stored in the clear"
grep -q -a 'FlateDecode' "$tmp/plain.pdf" && fail "--no-compress: a stream is still compressed"
grep -q -a '(compressed \\(or not\\)) Tj' "$tmp/plain.pdf" || fail "--no-compress: text not plain"
[ "$(grid "$tmp/c.pdf")" = "$(grid "$tmp/plain.pdf")" ] || fail "--no-compress: other text"

finish text2pdf_layout

#!/usr/bin/env bash
# text2pdf_paper_test.sh - velk-text2pdf on the paper its users have: paper sizes by name
# and measure, landscape, the system's default paper, columns of text side by side,
# margins, borders and font sizes with a fraction. Every PDF passes qpdf --check, has the
# size pdfinfo reads back, and keeps its text on the page and inside the margins.
source "$1/tests/support/text2pdf_cases.sh"

export SOURCE_DATE_EPOCH=1234567890
# Lines long enough to wrap, many enough to fill pages.
LC_ALL=C awk 'BEGIN { for (i = 1; i <= 150; i++) { s = "line " i ":"; while (length(s) < (i * 7) % 200) s = s " word"; print s } }' >"$tmp/long.txt"

# The page size pdfinfo reads, "W x H".
page_size() { pdfinfo "$1" | sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 x \2/p'; }

# Every word of every page lies on the page and inside the margins L R T B (the header
# inside the top margin's lower part): "" when so, else the first word that does not.
outside() {
  local pdf=$1 w=$2 h=$3 l=$4 r=$5 t=$6 b=$7
  pdftotext -q -bbox "$pdf" - | LC_ALL=C awk -v w="$w" -v h="$h" -v l="$l" -v r="$r" -v t="$t" -v b="$b" '
    function attr(name,   s) { s = $0; sub(".*" name "=\"", "", s); sub(/".*/, "", s); return s + 0 }
    /<word / {
      x0 = attr("xMin"); x1 = attr("xMax"); y0 = attr("yMin"); y1 = attr("yMax")
      if (x0 < l - 0.5 || x1 > w - r + 0.5 || y0 < t - 3 || y1 > h - b + 3) {
        print "word at " x0 "," y0 "-" x1 "," y1 " of a " w " x " h " page"; exit
      }
    }'
}

# ---- paper sizes, orientation, the system's paper -------------------------------------
# Options (or a PAPERSIZE/PAPERCONF setting, "env:..."), the size pdfinfo must read.
while IFS='|' read -r name opts size; do
  checks=$((checks + 1))
  envs=()
  if [[ $opts == env:* ]]; then
    read -r -a envs <<<"${opts#env:}"
    opts=""
  fi
  # shellcheck disable=SC2086
  env "${envs[@]}" "$tool" $opts "$tmp/long.txt" -o "$tmp/$name.pdf" 2>"$tmp/$name.err" ||
    { fail "$name: exit status $?: $(cat "$tmp/$name.err")"; continue; }
  qpdf --check "$tmp/$name.pdf" >/dev/null 2>&1 || fail "$name: qpdf --check failed"
  [ "$(page_size "$tmp/$name.pdf")" = "$size" ] || fail "$name: page size $(page_size "$tmp/$name.pdf"), expected $size"
  where=$(outside "$tmp/$name.pdf" ${size/ x / } 50 64 40 40)
  [ -z "$where" ] || fail "$name: text outside the page or its margins: $where"
done <<CASES
default||595.28 x 841.89
a4|--paper a4|595.28 x 841.89
a4_landscape|--paper A4 --landscape|841.89 x 595.28
letter|--paper letter|612 x 792
letter_landscape|-r --paper letter|792 x 612
legal|--paper legal|612 x 1008
a3|--paper a3 -r|1190.55 x 841.89
a5|--paper a5|419.53 x 595.28
a5_landscape|--paper=a5 -r|595.28 x 419.53
millimetres|--paper 210x297mm|595.28 x 841.89
inches|--paper 8.5x11in|612 x 792
points|--paper 400x300|400 x 300
papersize|env:PAPERSIZE=letter|612 x 792
papersize_unknown|env:PAPERSIZE=tabloid|595.28 x 841.89
papersize_measure|env:PAPERSIZE=500x700|500 x 700
CASES
printf '# the paper\n\n  legal\n' >"$tmp/papersize"
checks=$((checks + 1))
PAPERSIZE= PAPERCONF="$tmp/papersize" "$tool" "$tmp/long.txt" -o "$tmp/conf.pdf" &&
  [ "$(page_size "$tmp/conf.pdf")" = "612 x 1008" ] || fail "PAPERCONF: page size $(page_size "$tmp/conf.pdf")"

# Lines and characters follow the paper: on Letter at size 10, 83 characters to a line and
# 56 lines to a page; landscape A4, 121 and 39. The header spans the text.
checks=$((checks + 1))
"$tool" --paper letter "$tmp/long.txt" -o "$tmp/letter-grid.pdf"
first=$(grid "$tmp/letter-grid.pdf" -f 1 -l 1 | head -56 | awk '{ if (length($0) > m) m = length($0) } END { print m }')
[ "$first" = 83 ] || fail "letter: widest line $first characters, expected 83"
[ "$(grid "$tmp/letter-grid.pdf" -f 1 -l 1 | grep -vc '^~page~$')" = 56 ] || fail "letter: not 56 lines on page 1"
[ "$(headers "$tmp/letter-grid.pdf" -f 1 -l 1 | awk '{ print length($0) }')" = 83 ] ||
  fail "letter: header '$(headers "$tmp/letter-grid.pdf" -f 1 -l 1)' not 83 columns wide"
"$tool" -r "$tmp/long.txt" -o "$tmp/landscape-grid.pdf"
[ "$(grid "$tmp/landscape-grid.pdf" -f 1 -l 1 | grep -vc '^~page~$')" = 39 ] ||
  fail "landscape: not 39 lines on page 1"
[ "$(grid "$tmp/landscape-grid.pdf" -f 1 -l 1 | awk '{ if (length($0) > m) m = length($0) } END { print m }')" = 121 ] ||
  fail "landscape: lines not 121 characters wide"

# ---- columns of text side by side ---------------------------------------------------------
# Each column has its own lines, filled in turn; a form feed starts the next column. The
# columns' cells are counted here from x = 50 in 6-point cells, like the first.
column_case() {
  local name=$1 opts=$2 input=$3 pages=$4 expected=$5
  checks=$((checks + 1))
  printf '%b' "$input" >"$tmp/$name.txt"
  # shellcheck disable=SC2086
  "$tool" --no-header $opts "$tmp/$name.txt" -o "$tmp/$name.pdf" 2>"$tmp/$name.err" ||
    { fail "$name: exit status $?: $(cat "$tmp/$name.err")"; return; }
  check_pdf "$name" "$tmp/$name.pdf" "$pages" || return
  if ! diff <(printf '%b' "$expected") <(grid "$tmp/$name.pdf") >"$tmp/$name.diff"; then
    fail "$name: text differs (expected <, read back >):"
    cat "$tmp/$name.diff"
  fi
}
# A4 portrait: two columns 234.64 points wide (39 characters), 12 points apart: the second
# starts at x = 296.64, cell 41; three columns of 152.43 (25 characters), at cells 27 and 55.
two=$(for i in $(seq 1 60); do printf '%-41s%s\\n' "$i" $((i + 60)); done)
column_case two_columns "-2" "$(seq 1 130 | tr '\n' '#' | sed 's/#/\\n/g')" 2 \
  "$two~page~\\n$(for i in $(seq 121 130); do printf '%s\\n' "$i"; done)~page~\\n"
column_case two_columns_long "--columns 2" "$(x 45)\nb\fc\n" 1 \
  "$(printf '%-41s%s' "$(x 39)" c)\\n$(x 6)\\nb\\n~page~\\n"
column_case three_columns "-3 --lines-per-page 2" "$(x 30)\n1\n2\n3\n4\n" 1 \
  "$(printf '%-27s%-28s%s' "$(x 25)" 1 3)\\n$(printf '%-27s%-28s%s' "$(x 5)" 2 4)\\n~page~\\n"
# The header counts the document's pages, each holding its columns.
checks=$((checks + 1))
seq 1 300 >"$tmp/three-hundred.txt"
"$tool" -2 "$tmp/three-hundred.txt" -o "$tmp/two-header.pdf" && check_pdf "two columns, header" "$tmp/two-header.pdf" 3 &&
  [ "$(headers "$tmp/two-header.pdf" | sed 's/.* Page/Page/' | tr '\n' ' ')" = "Page 1 of 3 Page 2 of 3 Page 3 of 3 " ] ||
  fail "two columns: headers $(headers "$tmp/two-header.pdf" | tr '\n' '|')"
# Two columns on landscape A4, and nine on it: nothing off the page.
for opts in "-2 -r" "-9 -r --font-size 4" "-4 --paper letter --borders"; do
  checks=$((checks + 1))
  # shellcheck disable=SC2086
  "$tool" $opts "$tmp/long.txt" -o "$tmp/cols.pdf" && qpdf --check "$tmp/cols.pdf" >/dev/null 2>&1 ||
    fail "$opts: failed"
  where=$(outside "$tmp/cols.pdf" ${opts:+$(page_size "$tmp/cols.pdf" | sed 's/ x / /')} 50 64 40 40)
  [ -z "$where" ] || fail "$opts: text outside the page or its margins: $where"
done

# Wrap marks: the '+' after a full line stays on the paper where the room after the last
# column is narrower than a cell, and clear of the next column where the gap between
# columns is (lines are a cell shorter there): options, the page, the first column's right
# edge (the left of the next column; the paper's edge for one column).
while IFS='|' read -r opts size limit; do
  checks=$((checks + 1))
  # shellcheck disable=SC2086
  "$tool" --mark-wrapped-lines $opts "$tmp/long.txt" -o "$tmp/marks.pdf" 2>"$tmp/marks.err" ||
    { fail "--mark-wrapped-lines $opts: $(cat "$tmp/marks.err")"; continue; }
  where=$(outside "$tmp/marks.pdf" ${size/ x / } 0 0 40 40)
  [ -z "$where" ] || fail "--mark-wrapped-lines $opts: text off the page: $where"
  over=$(pdftotext -q -bbox "$tmp/marks.pdf" - | awk -F'"' -v limit="$limit" '/<word / && $4 > 60 && $2 < limit && $6 > limit + 0.01 { print $2 "-" $6; exit }')
  [ -z "$over" ] || fail "--mark-wrapped-lines $opts: a word at $over crosses x = $limit"
done <<CASES
--paper 530x800 --margins=50:0 --font-size 12|530 x 800|530
--paper 530x800 --margins=50:0 -2|530 x 800|296
--font-size 30 -2|595.28 x 841.89|296.64
CASES

# ---- margins, borders ---------------------------------------------------------------------
# --margins=L:R:T:B in points, any field empty for its default: the first word starts at
# the left margin, the header's baseline lies 10 points into the top one and the first
# baseline 52.
# The rightmost edge of a word on page 1, and how many baselines it has.
right_edge() { pdftotext -q -bbox -f 1 -l 1 "$1" - | awk -F'"' '/<word / && $6 > m { m = $6 } END { printf "%.2f", m }'; }
baselines() { pdftotext -q -bbox -f 1 -l 1 "$1" - | awk -F'"' '/<word / { print $8 }' | sort -u | wc -l; }
first_word() { pdftotext -q -bbox -f 1 -l 1 "$1" - | awk -F'"' '/<word / { print $2, $4; exit }'; }
checks=$((checks + 1))
"$tool" --no-header --margins=100:100:200:100 "$tmp/long.txt" -o "$tmp/margins.pdf" &&
  check_pdf margins "$tmp/margins.pdf" "$(qpdf --show-npages "$tmp/margins.pdf")"
where=$(outside "$tmp/margins.pdf" 595.28 841.89 100 100 200 100)
[ -z "$where" ] || fail "margins: text outside them: $where"
read -r x0 y0 <<<"$(first_word "$tmp/margins.pdf")"
awk -v x="$x0" 'BEGIN { exit !(x > 99.5 && x < 100.5) }' || fail "margins: first word at x = $x0"
# 395.28 points between them: 65 characters, the longest lines ending at x = 100 + 65 * 6.
[ "$(right_edge "$tmp/margins.pdf")" = 490.00 ] || fail "margins: lines end at x = $(right_edge "$tmp/margins.pdf"), not 490"
checks=$((checks + 1))
"$tool" --margins=::100 "$tmp/long.txt" -o "$tmp/top.pdf"
where=$(outside "$tmp/top.pdf" 595.28 841.89 50 64 100 40)
[ -z "$where" ] || fail "--margins=::100: text outside the margins: $where"
# Baselines from 841.89 - 152 down to 40: 55 lines, and the header's.
[ "$(baselines "$tmp/top.pdf")" = 56 ] || fail "--margins=::100: not 55 lines and a header on page 1"
for bad in "1:2:3:4:5" "a:1" "-5" "1:x"; do
  checks=$((checks + 1))
  err=$("$tool" --margins="$bad" "$tmp/long.txt" -o "$tmp/bad.pdf" 2>&1)
  [ $? = 2 ] && [ "$err" = "velk-text2pdf: option --margins needs LEFT:RIGHT:TOP:BOTTOM in points, any of them empty, not '$bad'" ] ||
    fail "--margins=$bad: '$err'"
done
checks=$((checks + 1))
err=$("$tool" --margins=300:300 "$tmp/long.txt" -o "$tmp/bad.pdf" 2>&1)
[ $? = 2 ] && [ "$err" = "velk-text2pdf: the page leaves no room for a line of text: 595.28x841.89 points, margins 300:300:40:40, 1 column of text, font size 10" ] ||
  fail "margins wider than the page: '$err'"
checks=$((checks + 1))
err=$("$tool" --paper 2x800 "$tmp/long.txt" -o "$tmp/bad.pdf" 2>&1)
[ $? = 2 ] && [[ $err == "velk-text2pdf: option --paper needs a4, letter, legal, a3, a5 or WIDTHxHEIGHT"*", not '2x800'" ]] ||
  fail "--paper 2x800: '$err'"
# Borders: one frame around each column, stroked after the text.
checks=$((checks + 1))
"$tool" --no-compress --borders -3 "$tmp/long.txt" -o "$tmp/borders.pdf" && check_pdf borders "$tmp/borders.pdf" "$(qpdf --show-npages "$tmp/borders.pdf")"
[ "$(LC_ALL=C awk '/^0.5 w$/ { on = 1; n = 0; next } on && / re$/ { n++; next } on && /^S$/ { print n; exit }' "$tmp/borders.pdf")" = 3 ] ||
  fail "borders: not three frames on the first page"

# ---- font sizes with a fraction --------------------------------------------------------------
# The width of a word's box tells the size: 5 cells of 0.6 em; the next line 1.2 em lower.
checks=$((checks + 1))
printf 'abcde\nfghij\n' >"$tmp/frac.txt"
for size in 10.5 7.25 1.5 71.99; do
  "$tool" --no-header --font-size "$size" "$tmp/frac.txt" -o "$tmp/frac.pdf" && check_pdf "size $size" "$tmp/frac.pdf" 1 || continue
  read -r width pitch <<<"$(pdftotext -q -bbox "$tmp/frac.pdf" - | awk -F'"' '/<word / { n++; if (n == 1) { w = $6 - $2; y = $8 } else { printf "%.2f %.2f\n", w, $8 - y; exit } }')"
  want=$(awk -v s="$size" 'BEGIN { printf "%.2f %.2f", 5 * 0.6 * s, 1.2 * s }')
  [ "$width $pitch" = "$want" ] || fail "font size $size: word width and line pitch $width $pitch, expected $want"
done

finish text2pdf_paper

#!/usr/bin/env bash
# text2pdf_headers_test.sh - velk-text2pdf with several inputs: each on pages of its own
# with its page header (name, time, "Page N of M"); long options shortened; help and
# version.
source "$1/tests/support/text2pdf_cases.sh"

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
# --header: one field at the left; two at the left and the right; three at the left, in the
# middle and at the right; the escapes $n $N $% $= $D $T $D{...} $$. --date-format: the
# default header's time. (The header line as it reads back, in 6-point cells.)
multi_case header_one_field "--header=only\$\$n ./one.txt" "only\$n" 'one'
multi_case header_two_fields "--header=\$n|page\$% ./one.txt" "$(printf '%-75s%s' one.txt page1)" 'one'
multi_case header_three_fields "--header=\$N|\$D{%Y/%m}|\$%/\$= ./three.txt" \
  "$(for p in 1 2 3; do printf '%-36s%-41s%s\n' ./three.txt 2009/02 "$p/3"; done)" 'p1\fp2\fp3'
multi_case header_date_time "--header=\$D|\$T one.txt" "$(printf '%-72s%s' 2009-02-13 23:31:30)" 'one'
multi_case header_zone "--header=\$D{%H:%M_%Z} one.txt" "23:31_UTC" 'one'
multi_case header_title_escape "--title=Report --header=\$n:\$N one.txt" "Report:Report" 'one'
multi_case header_unknown_escape "--header=\$q\$D{%Y one.txt" "\$q2009-02-13{%Y" 'one'
multi_case header_long_left "--header=\$n|x a-rather-long-name-for-a-header-line.txt" \
  "$(printf '%-79s%s' a-rather-long-name-for-a-header-line.txt x)" 'x'
multi_case date_format "--date-format=%d.%m.%Y one.txt" "$(printf '%-35s%-34s%s' one.txt 13.02.2009 'Page 1 of 1')" 'one'
multi_case date_format_long "--date-format=%A,%e%B%Y a-rather-long-name-for-a-header-line.txt" \
  "$(printf '%-29s%-40s%s' ...ame-for-a-header-line.txt Friday,13February2009 'Page 1 of 1')" 'x'
# Paper too narrow for the time between the name and the page number (30 cells): the time
# gives way instead of overprinting them.
multi_case narrow_header "--paper 250x400 --margins 50:20 one.txt" "$(printf '%-19s%s' one.txt 'Page 1 of 1')" 'one'

# --pages keeps pages of the whole document, counted over every input; the headers still
# count each input's own.
multi_case pages_range "--pages=2-3,5 three.txt one.txt twelve.txt" \
  "$(header three.txt "$t" 2 3; header three.txt "$t" 3 3; header twelve.txt "$t" 1 1)" 'p2\fp3\f1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12'
multi_case pages_odd "--pages odd --lines 1 twelve.txt" \
  "$(for p in 1 3 5 7 9 11; do header twelve.txt "$t" "$p" 12; done)" '1\f3\f5\f7\f9\f11'
multi_case pages_even_open "--pages=even,-1,11- --lines 1 twelve.txt" \
  "$(for p in 1 2 4 6 8 10 11 12; do header twelve.txt "$t" "$p" 12; done)" '1\f2\f4\f6\f8\f10\f11\f12'
for bad in 0 x 3-2 - 1,,2 ''; do
  checks=$((checks + 1))
  err=$("$tool" --pages="$bad" "$tmp/multi/one.txt" -o "$tmp/bad-pages.pdf" 2>&1)
  [ $? = 2 ] && [ "$err" = "velk-text2pdf: option --pages needs pages as a comma list of N, N-M, -M, N-, odd and even, not '$bad'" ] ||
    fail "--pages=$bad: '$err'"
done
checks=$((checks + 1))
err=$("$tool" --pages=4- "$tmp/multi/three.txt" -o "$tmp/no-pages.pdf" 2>&1)
[ $? = 1 ] && [ ! -e "$tmp/no-pages.pdf" ] && [ "$err" = "velk-text2pdf: no page of the document is in --pages=4-: it has 3" ] ||
  fail "--pages past the end: '$err'"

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
# SOURCE_DATE_EPOCH set to anything but a number of seconds up to the end of year 9999 (the
# last time the header shows) is an error; an empty value too.
while IFS='|' read -r value message; do
  checks=$((checks + 1))
  rm -f "$tmp/bad-epoch.pdf"
  err=$(SOURCE_DATE_EPOCH=$value "$tool" "$tmp/multi/one.txt" -o "$tmp/bad-epoch.pdf" 2>&1)
  code=$?
  [ "$code" = 1 ] && [ ! -e "$tmp/bad-epoch.pdf" ] && [ "$err" = "velk-text2pdf: SOURCE_DATE_EPOCH $message: '$value'" ] ||
    fail "SOURCE_DATE_EPOCH='$value': status $code, message '$err'"
done <<'CASES'
soon|is not a number of seconds since 1970
|is not a number of seconds since 1970
-1|is not a number of seconds since 1970
253402300800|is past 9999-12-31 23:59:59 UTC (253402300799)
99999999999999999999|is not a number of seconds since 1970
CASES
checks=$((checks + 1))
(cd "$tmp/multi" && SOURCE_DATE_EPOCH=253402300799 "$tool" one.txt -o "$tmp/last-epoch.pdf")
[ "$(headers "$tmp/last-epoch.pdf")" = "$(header one.txt "9999-12-31 23:59" 1 1)" ] ||
  fail "SOURCE_DATE_EPOCH at the end of 9999: header '$(headers "$tmp/last-epoch.pdf")'"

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
--font-s=8 -o $a|--font-size=8 -o $b
--font-si 8 -o $a|--font-size 8 -o $b
--ti=T -o $a|--title=T -o $b
--no-h -o $a|--no-header -o $b
--no-c -o $a|--no-compress -o $b
--ra -o $a|--raw -o $b
--vers|--version
--hel|--help
CASES
unset SOURCE_DATE_EPOCH

# ---- help and version ---------------------------------------------------------------------
checks=$((checks + 1))
[ "$("$tool" --version)" = "velk-text2pdf 1.0.0" ] || fail "--version"
# (grep reads the whole help: one that stops at the first match would close the pipe on a
# help that is still being written.)
"$tool" --help | grep '^Usage: velk-text2pdf \[OPTION\]... \[INPUT\]... -o OUTPUT$' >/dev/null || fail "--help"
[ "$("$tool" -h)" = "$("$tool" --help)" ] || fail "-h and --help differ"
# What they print must reach standard output: a full device or a closed descriptor is a
# write error, exit status 1.
for option in --version --help; do
  for where in full closed; do
    checks=$((checks + 1))
    if [ $where = full ]; then
      err=$("$tool" $option 2>&1 >/dev/full)
      code=$?
      want="velk-text2pdf: write error: No space left on device"
    else
      err=$("$tool" $option 2>&1 >&-)
      code=$?
      want="velk-text2pdf: write error: Bad file descriptor"
    fi
    [ "$code" = 1 ] && [ "$err" = "$want" ] ||
      fail "$option with standard output $where: status $code, message '$err'"
  done
done


finish text2pdf_headers

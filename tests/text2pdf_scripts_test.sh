#!/usr/bin/env bash
# text2pdf_scripts_test.sh - velk-text2pdf with the system's fonts: Greek, Cyrillic,
# Vietnamese, Polish (UTF-8 and CP1250), Chinese, Japanese and Korean in wide cells,
# combining marks, box drawing, and characters no installed font has. Every page is read
# back cell by cell (mutool's characters, tests/support/cell_grid.py) and compared with
# the grid the text should make by Python's own Unicode database; every file passes
# qpdf, poppler, mupdf and ghostscript without a word, and pdffonts lists the fonts as
# embedded subsets.
source "$1/tests/support/text2pdf_cases.sh"
system_fonts
cells="python3 $1/tests/support/cell_grid.py"

# Readers that must open the PDF with nothing on standard error (ghostscript, which warns
# on standard output, with nothing at all).
readers_quiet() {
  local name=$1 pdf=$2 out
  for reader in "pdftotext $pdf /dev/null" "pdffonts $pdf" "mutool draw -q -o /dev/null $pdf" \
    "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage $pdf"; do
    # shellcheck disable=SC2086
    out=$($reader 2>&1 >/dev/null | grep -v '^warning: ICC support is not available$')
    [ -z "$out" ] || fail "$name: $reader: $out"
  done
  out=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "$pdf" 2>/dev/null)
  [ -z "$out" ] || fail "$name: ghostscript: $out"
}

# Every font but Courier is embedded as a subset with a map to Unicode.
fonts_embedded() {
  local name=$1 pdf=$2
  pdffonts "$pdf" | awk -v name="$name" 'NR > 2 && $1 != "Courier" {
      if ($(NF - 4) != "yes" || $(NF - 3) != "yes" || $(NF - 2) != "yes")
        print name ": font " $1 " not embedded as a subset with a map to Unicode" }' |
    while read -r line; do fail "$line"; done
}

# One case: name, options, columns of the page, the characters no font has (hex), then
# the input on standard input (printf %b escapes). The grid must be the foretold one.
script_case() {
  local name=$1 opts=$2 columns=$3
  shift 3
  checks=$((checks + 1))
  printf '%b' "$(cat)" >"$tmp/$name.txt"
  local code=0
  # shellcheck disable=SC2086
  "$tool" $opts "$tmp/$name.txt" -o "$tmp/$name.pdf" 2>"$tmp/$name.err" || code=$?
  [ "$code" = 0 ] || { fail "$name: exit status $code: $(cat "$tmp/$name.err")"; return; }
  qpdf --check "$tmp/$name.pdf" >/dev/null 2>&1 || fail "$name: qpdf --check"
  readers_quiet "$name" "$tmp/$name.pdf"
  fonts_embedded "$name" "$tmp/$name.pdf"
  $cells expect "$columns" 10 "$@" <"$tmp/$name.txt" >"$tmp/$name.want"
  $cells read "$tmp/$name.pdf" >"$tmp/$name.got"
  if ! diff "$tmp/$name.want" "$tmp/$name.got" >"$tmp/$name.diff"; then
    fail "$name: cells differ (foretold <, read back >):"
    head -20 "$tmp/$name.diff"
  fi
}

script_case greek "" 80 <<'TEXT'
Ελληνικά: Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο.
ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ αβγδεζηθικλμνξοπρστυφχψω ά έ ή ί ό ύ ώ ϊ ΐ
TEXT
script_case cyrillic "" 80 <<'TEXT'
Русский: Съешь же ещё этих мягких французских булок, да выпей чаю.
Українська: Чуєш їх, доцю, га? Кумедна ж ти, прощайся без ґольфів!
Ёлка, ёж — «кавычки» и №5; ударе́ние (combining acute over е).
TEXT
script_case vietnamese "" 80 <<'TEXT'
Tiếng Việt: Tôi có thể ăn thủy tinh mà không hại gì.
Decomposed: Tie\xcc\x82\xcc\x81ng Vie\xcc\xa3\xcc\x82t, o\xcc\x9b\xcc\x80 u\xcc\x9b\xcc\x83
TEXT
script_case polish "" 80 <<'TEXT'
Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig.
ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż
TEXT
checks=$((checks + 1))
iconv -f UTF-8 -t CP1250 "$tmp/polish.txt" >"$tmp/polish-1250.txt"
"$tool" --encoding CP1250 "$tmp/polish-1250.txt" -o "$tmp/polish-1250.pdf" 2>"$tmp/p.err" ||
  fail "polish CP1250: $(cat "$tmp/p.err")"
[ "$($cells read "$tmp/polish-1250.pdf")" = "$(cat "$tmp/polish.got")" ] ||
  fail "polish: --encoding CP1250 gives other cells than UTF-8"
script_case cjk "" 80 <<'TEXT'
日本語: いろはにほへと ちりぬるを わかよたれそ つねならむ、カタカナ。
中文：我能吞下玻璃而不伤身体。繁體：我能吞下玻璃而不傷身體。
한국어: 나는 유리를 먹을 수 있어요. 그래도 아프지 않아요.
Ｆｕｌｌｗｉｄｔｈ ＡＢＣ and ﾊﾝｶｸ halfwidth; mixed 日本 text 123
TEXT
# Wide characters never cut: one that does not fit at the end of a line begins the next.
script_case cjk_wrap "--chars-per-line 9" 9 <<'TEXT'
a日本語日本語日本
日本語日本語日本語
TEXT
# A glyph's box is its cells, whatever its own width: with no margins the last wide one
# ends at the paper's edge, not past it, and every box starts and ends on the cells' grid.
checks=$((checks + 1))
printf '日本語の文章を印刷しま\nｶﾀｶﾅ ＡＢ Жи 한국\n' >"$tmp/edge.txt"
if "$tool" --no-header --paper 120x300 --margins 0:0 "$tmp/edge.txt" -o "$tmp/edge.pdf"; then
  off=$(pdftotext -q -bbox "$tmp/edge.pdf" - | LC_ALL=C awk -F'"' '/<word / {
    a = $2 % 6; b = $6 % 6
    if ($2 < 0 || $6 > 120.01 || (a > 0.02 && a < 5.98) || (b > 0.02 && b < 5.98)) { print $2 "-" $6; exit } }')
  [ -z "$off" ] || fail "edge: a word at x = $off, off its cells or the page"
else
  fail "edge: exit status $?"
fi
script_case box_drawing "" 80 <<'TEXT'
┌──────┬──────┐
│ ключ │ 値   │
├──────┼──────┤
│ αβγ  │ ═╬═  │
└──────┴──────┘
TEXT
script_case marks "" 80 <<'TEXT'
q\xcc\x81 x\xcc\x84 n\xcc\x83 a\xcc\x8a Z\xcc\x8c a\xe2\x83\x9d zero\xe2\x80\x8bwidth\xe2\x80\x8djoin
\xcc\x81 at the start; ka\xe3\x81\x8b\xe3\x82\x99 voiced
TEXT
# poppler reads each line back in its order, every mark right after its base, whether the
# base is drawn in Courier or from a font (it takes a mark drawn back over the cell before
# for a character of its own, unless it is told what the cell holds); also over many
# pages, for inputs long enough that the fonts are looked for while they are laid out:
# one whose characters are all drawn as they are (the fonts' subsets then made at the
# same time), and one where marks compose (the subsets made once the layout is done).
poppler_reads() {
  local name=$1 text=$2
  checks=$((checks + 1))
  "$tool" --no-header "$text" -o "$tmp/$name-plain.pdf" || fail "$name: no PDF without header"
  pdftotext -q "$tmp/$name-plain.pdf" "$tmp/$name-poppler.txt"
  python3 - "$text" "$tmp/$name-poppler.txt" <<'PY' || fail "$name: poppler reads other text"
import sys, unicodedata
def lines(path):
    text = open(path, encoding="utf-8").read().replace("\f", "\n")
    return [unicodedata.normalize("NFC", "".join(c for c in l if unicodedata.category(c) != "Cf"))
            for l in text.split("\n") if l.strip()]
want, got = lines(sys.argv[1]), lines(sys.argv[2])
for w, g in zip(want, got):
    if w != g:
        print("wanted", repr(w), "read", repr(g), file=sys.stderr)
        sys.exit(1)
if len(want) != len(got):
    print(len(want), "lines wanted,", len(got), "read", file=sys.stderr)
    sys.exit(1)
PY
}
for f in marks vietnamese cyrillic; do poppler_reads "$f" "$tmp/$f.txt"; done
: >"$tmp/long-cjk.txt"
: >"$tmp/long-mixed.txt"
while [ "$(stat -c %s "$tmp/long-cjk.txt")" -lt 300000 ]; do
  # (the cases' files end without a line end)
  printf '%s\n' "$(cat "$tmp/cjk.txt")" >>"$tmp/long-cjk.txt"
  printf '%s\n' "$(cat "$tmp/cjk.txt")" "$(cat "$tmp/vietnamese.txt")" "$(cat "$tmp/cyrillic.txt")" \
    >>"$tmp/long-mixed.txt"
done
poppler_reads long_cjk "$tmp/long-cjk.txt"
poppler_reads long_mixed "$tmp/long-mixed.txt"
script_case rtl_and_indic "" 80 <<'TEXT'
עברית: שלום עולם. العربية: مرحبا بالعالم.
TEXT

# Characters no installed font has: the replacement glyph in their cells, one line at
# the end with their number and the package that would cover them, exit status 0.
script_case no_font "" 80 1FA70 10FFFD <<'TEXT'
ballet shoes \xf0\x9f\xa9\xb0 (wide), private \xf4\x8f\xbf\xbd, ok
TEXT
checks=$((checks + 1))
want="velk-text2pdf: 2 characters are in no installed font, shown as a replacement mark; fonts-symbola would cover them"
[ "$(cat "$tmp/no_font.err")" = "$want" ] || fail "no_font: message '$(cat "$tmp/no_font.err")'"
# Wide ones side by side, and a narrow one, read back as their replacement marks and
# nothing between them: each mark's box fills its cells.
checks=$((checks + 1))
printf 'a\xf0\x9f\xa9\xb0\xf0\x9f\xa9\xb0\xf4\x8f\xbf\xbdb\n' >"$tmp/no_font_run.txt"
"$tool" --no-header "$tmp/no_font_run.txt" -o "$tmp/no_font_run.pdf" 2>/dev/null || fail "no_font_run: failed"
got=$(pdftotext -q "$tmp/no_font_run.pdf" - | head -1)
[ "$got" = "a$(printf '\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd')b" ] || fail "no_font_run: reads back as '$got'"
for f in greek cyrillic cjk marks box_drawing; do
  [ -s "$tmp/$f.err" ] && fail "$f: a message though every character has a font: $(cat "$tmp/$f.err")"
done

# --font names the main font.
checks=$((checks + 1))
"$tool" --font "DejaVu Serif" "$tmp/cyrillic.txt" -o "$tmp/serif.pdf" || fail "--font: failed"
pdffonts "$tmp/serif.pdf" | grep -q "DejaVuSerif " || fail "--font DejaVu Serif: not used"
pdffonts "$tmp/cyrillic.pdf" | grep -q "DejaVuSansMono " || fail "default font: not DejaVu Sans Mono"

# Text that Windows-1252 has is set as without fonts, byte for byte.
checks=$((checks + 1))
printf 'Latin only: caf\xc3\xa9, na\xc3\xafve, \xe2\x82\xac5 \xe2\x80\x94 fin\n' >"$tmp/latin.txt"
SOURCE_DATE_EPOCH=0 "$tool" "$tmp/latin.txt" -o "$tmp/latin-fonts.pdf"
SOURCE_DATE_EPOCH=0 FONTCONFIG_FILE="$tmp/no-fonts/fonts.conf" "$tool" "$tmp/latin.txt" -o "$tmp/latin-none.pdf"
cmp -s "$tmp/latin-fonts.pdf" "$tmp/latin-none.pdf" || fail "latin: other bytes with fonts than without"
pdffonts "$tmp/latin-fonts.pdf" | grep -q "Identity-H" && fail "latin: a font embedded"

# The header draws from the fonts what Windows-1252 lacks, also when the text itself is
# ASCII: a Cyrillic file name, a Japanese --title, and both in a --header of its own
# (name, title, options; the header's first line as pdftotext reads it back).
mkdir -p "$tmp/names"
printf 'plain ASCII text\n' >"$tmp/names/Отчёт_за_май.txt"
while IFS='|' read -r name title want; do
  checks=$((checks + 1))
  args=(Отчёт_за_май.txt -o "$tmp/header-$name.pdf")
  [ -n "$title" ] && args+=(--title "$title")
  [ "$name" = own ] && args+=(--header '$n|日本語|Page $%')
  (cd "$tmp/names" && SOURCE_DATE_EPOCH=0 "$tool" "${args[@]}") 2>"$tmp/header-$name.err" ||
    { fail "header $name: $(cat "$tmp/header-$name.err")"; continue; }
  qpdf --check "$tmp/header-$name.pdf" >/dev/null 2>&1 || fail "header $name: qpdf --check"
  readers_quiet "header $name" "$tmp/header-$name.pdf"
  fonts_embedded "header $name" "$tmp/header-$name.pdf"
  pdffonts "$tmp/header-$name.pdf" | grep -q "Identity-H" || fail "header $name: no font embedded"
  got=$(pdftotext -q -layout "$tmp/header-$name.pdf" - | sed -n 1p | tr -s ' ')
  [ "$got" = "$want" ] || fail "header $name: '$got', not '$want'"
done <<'CASES'
cyrillic||Отчёт_за_май.txt 1970-01-01 00:00 Page 1 of 1
japanese|日本語のタイトル|日本語のタイトル 1970-01-01 00:00 Page 1 of 1
own||Отчёт_за_май.txt 日本語 Page 1
CASES

# No fonts at all: the plain stand-ins of Courier, and the note.
checks=$((checks + 1))
printf 'Привет \xe2\x86\x92 x\n' >"$tmp/none.txt"
FONTCONFIG_FILE="$tmp/no-fonts/fonts.conf" "$tool" "$tmp/none.txt" -o "$tmp/none.pdf" 2>"$tmp/none.err" ||
  fail "no fonts: exit status $?"
[ "$(pdftotext -q "$tmp/none.pdf" - | sed -n 3p)" = "?????? -> x" ] ||
  fail "no fonts: text '$(pdftotext -q "$tmp/none.pdf" - | sed -n 3p)'"
want="velk-text2pdf: no fonts found: 7 characters outside Windows-1252 shown as stand-ins or '?'; fonts-noto-core and fonts-symbola would cover them"
[ "$(cat "$tmp/none.err")" = "$want" ] || fail "no fonts: message '$(cat "$tmp/none.err")'"

# A long input is laid out while fontconfig loads; when the fonts turn out to be unusable
# only after that (here a folder of 3,000 files that are no fonts, scanned with no cache
# yet), it is laid out again without them: the file and the note are those of no fonts.
checks=$((checks + 1))
mkdir -p "$tmp/slow-none/files"
head -c 6000000 /dev/urandom | split -b 2000 -a 4 - "$tmp/slow-none/files/f"
printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' \
  "$tmp/slow-none/files" "$tmp/slow-none/cache" >"$tmp/slow-none/fonts.conf"
for ((i = 0; i < 40000; i++)); do cat "$tmp/none.txt"; done >"$tmp/slow-none.txt"
SOURCE_DATE_EPOCH=0 FONTCONFIG_FILE="$tmp/slow-none/fonts.conf" "$tool" "$tmp/slow-none.txt" \
  -o "$tmp/slow-none.pdf" 2>"$tmp/slow-none.err" || fail "slow look, no fonts: exit status $?"
SOURCE_DATE_EPOCH=0 FONTCONFIG_FILE="$tmp/no-fonts/fonts.conf" "$tool" "$tmp/slow-none.txt" \
  -o "$tmp/quick-none.pdf" 2>"$tmp/quick-none.err"
cmp -s "$tmp/slow-none.pdf" "$tmp/quick-none.pdf" ||
  fail "slow look, no fonts: other bytes than with no fonts at all"
want="velk-text2pdf: no fonts found: 280000 characters outside Windows-1252 shown as stand-ins or '?'; fonts-noto-core and fonts-symbola would cover them"
[ "$(cat "$tmp/slow-none.err")" = "$want" ] ||
  fail "slow look, no fonts: message '$(cat "$tmp/slow-none.err")'"

# A long file that goes beyond ASCII early has the fonts looked for while it is read; when
# its text needs none after all (here UTF-16 of ASCII alone), they are let go unused, or
# taken for a header that needs them: the file is that of the same text in UTF-8 either way.
checks=$((checks + 1))
python3 - "$tmp" <<'PY'
import sys
text = "".join(f"line {i}: plain ASCII text\n" for i in range(12000))
open(sys.argv[1] + "/ascii8.txt", "w").write(text)
open(sys.argv[1] + "/ascii16.txt", "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
for title in "ASCII" "Ελληνικά"; do
  for form in 8 16; do
    SOURCE_DATE_EPOCH=0 "$tool" --title "$title" "$tmp/ascii$form.txt" -o "$tmp/ascii$form.pdf" \
      2>"$tmp/ascii$form.err" || fail "UTF-$form ASCII, title $title: exit status $?"
    [ ! -s "$tmp/ascii$form.err" ] || fail "UTF-$form ASCII: message '$(cat "$tmp/ascii$form.err")'"
  done
  cmp -s "$tmp/ascii8.pdf" "$tmp/ascii16.pdf" ||
    fail "UTF-16 ASCII, title $title: other bytes than from UTF-8"
done

finish text2pdf_scripts

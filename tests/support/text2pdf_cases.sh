# text2pdf_cases.sh - what the tests of velk-text2pdf share, sourced by each
# tests/text2pdf_*_test.sh with the source and build folders as arguments. They run
# velk-text2pdf as a user runs it. Every PDF it writes must pass qpdf --check, have the
# expected page count (qpdf --show-npages), and give back its text page by page through
# pdftotext. The text is read back as a grid: pdftotext -bbox gives each word's box, and at
# font size S a Courier cell is 0.6 S points wide and a line 1.2 S points high (6 and 12 at
# the default 10), the first baseline 92 points below the top edge (749.89 above the bottom
# of an A4 page) and the first column at x = 50. So columns, tabs and empty lines are checked, not only
# words.
# Error cases check the message, the exit status, and that an existing OUTPUT is left
# exactly as it was with no temporary file beside it.
set -uo pipefail
src=$1 build=$2
# The paper where a test gives none: A4, whatever the system's is.
export PAPERSIZE=a4
unset PAPERCONF
tool="$(cd "$build" && pwd)/velk-text2pdf"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
checks=0

# The cases run with no fonts at all, where every character Windows-1252 lacks takes its
# stand-in or '?': an empty fontconfig configuration. A test of the system's fonts calls
# system_fonts first.
mkdir "$tmp/no-fonts"
printf '<?xml version="1.0"?>\n<fontconfig><cachedir>%s</cachedir></fontconfig>\n' \
  "$tmp/no-fonts" >"$tmp/no-fonts/fonts.conf"
saved_fontconfig_file=${FONTCONFIG_FILE-unset}
export FONTCONFIG_FILE="$tmp/no-fonts/fonts.conf"
system_fonts() {
  if [ "$saved_fontconfig_file" = unset ]; then unset FONTCONFIG_FILE; else export FONTCONFIG_FILE=$saved_fontconfig_file; fi
}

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

# The folder of the error cases: an existing OUTPUT (keep.pdf, whose contents must stay
# "previous contents"), an input and a folder, and nothing else.
make_error_folder() {
  mkdir "$tmp/err" "$tmp/err/adir"
  printf 'previous contents' >"$tmp/err/keep.pdf"
  printf 'some text\n' >"$tmp/err/in.txt"
  keep="$tmp/err/keep.pdf"
}

# What the error folder must hold after any case, as one line.
error_folder_is_clean() {
  [ "$(ls -A "$tmp/err" | sort | tr '\n' ' ')" = "adir in.txt keep.pdf " ]
}

# Cases that permissions decide run as an ordinary user (permissions do not stop root):
# as nobody through setpriv where the test runs as root, as the user running it otherwise.
# Sets as_user to the words that go in front of such a command; false when the test runs
# as root and cannot become nobody.
ordinary_user() {
  as_user=()
  [ "$(id -u)" != 0 ] && return 0
  command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || return 1
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  "${as_user[@]}" "$tool" --version >/dev/null 2>&1
}

# Makes the folder $1 under $tmp, for the ordinary user to write in.
user_folder() {
  chmod 711 "$tmp"
  mkdir "$1"
  if [ ${#as_user[@]} -gt 0 ]; then chown nobody "$1"; fi
}

# The last line of a test: what it checked, and its status.
finish() {
  echo "$1: $checks groups of checks, $failures failures"
  [ "$failures" = 0 ]
}

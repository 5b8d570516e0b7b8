#!/usr/bin/env bash
# text2pdf_errors_test.sh - velk-text2pdf's errors: each one line on standard error with
# its exit status, leaving an existing OUTPUT as it was and nothing beside it.
source "$1/tests/support/text2pdf_cases.sh"

# ---- errors -------------------------------------------------------------------------------
# Each runs with an existing OUTPUT that must come out unchanged, with nothing beside it.
make_error_folder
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
  error_folder_is_clean || fail "$*: files left behind: $(ls -A "$tmp/err")"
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
error_folder_is_clean || fail "output is the input: files left behind: $(ls -A "$tmp/err")"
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
  error_case 2 "^velk-text2pdf: option --lines-per-page needs a number from 1 to 60, not '$bad'\$" \
    --lines "$bad" in.txt -o "$keep"
done
error_case 2 "^velk-text2pdf: option --lines-per-page needs a number from 1 to 60\$" in.txt -o "$keep" --lines
error_case 2 "^velk-text2pdf: option --output needs a file name" in.txt --output
error_case 2 "^velk-text2pdf: option --lines-per-page needs a number from 1 to 30, not '31'\$" \
  --lines 31 --font-size 20 in.txt -o "$keep"
error_case 2 "^velk-text2pdf: option --chars-per-line needs a number from 1 to 114, not '115'\$" \
  --font-size 7 --chars-per-line 115 in.txt -o "$keep"
error_case 2 "^velk-text2pdf: option -L needs a number from 1 to 60, not '61'\$" -L 61 in.txt -o "$keep"
# --columns is the number of text columns now: a number of characters there is told where
# it belongs.
error_case 2 "^velk-text2pdf: option --columns needs a number of text columns from 1 to 9, not '80' \\(--chars-per-line sets the characters to a line\\)\$" \
  --columns 80 in.txt -o "$keep"
for bad in 0 17 x ''; do
  error_case 2 "^velk-text2pdf: option --tab-size needs a number from 1 to 16, not '$bad'\$" \
    --tab-size "$bad" in.txt -o "$keep"
done
error_case 2 '^velk-text2pdf: options --raw and --encoding exclude each other' \
  --raw --encoding latin1 in.txt -o "$keep"
error_case 2 "^velk-text2pdf: unknown encoding 'NO-SUCH' \\(iconv -l lists them\\)\$" \
  --encoding NO-SUCH in.txt -o "$keep"
for bad in 0 0.99 72.01 73 1.555 1. .5 1,5 x ''; do
  error_case 2 "^velk-text2pdf: option --font-size needs a number from 1 to 72, with at most two decimals, not '$bad'\$" \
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
error_folder_is_clean || fail "half-way failure: files left behind: $(ls -A "$tmp/err")"
checks=$((checks + 1))
mkdir "$tmp/tmpdir"
err=$(TMPDIR="$tmp/tmpdir" "$tool" "$tmp/err/in.txt" -o - 2>&1 >/dev/full)
code=$?
[ "$code" = 1 ] && [ "$err" = "velk-text2pdf: cannot write standard output: No space left on device" ] ||
  fail "full standard output: status $code, message '$err'"
[ -z "$(ls -A "$tmp/tmpdir")" ] || fail "full standard output: temporary file left in TMPDIR"
# -o - with standard output closed: the message names the cause.
checks=$((checks + 1))
err=$("$tool" "$tmp/err/in.txt" -o - 2>&1 >&-)
code=$?
[ "$code" = 1 ] && [ "$err" = "velk-text2pdf: cannot write standard output: Bad file descriptor" ] ||
  fail "closed standard output: status $code, message '$err'"

finish text2pdf_errors

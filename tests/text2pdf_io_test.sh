#!/usr/bin/env bash
# text2pdf_io_test.sh - velk-text2pdf's standard input and output (pipes, FIFOs, terminals,
# a reader that goes away), and OUTPUT files: permissions, replacement, links.
source "$1/tests/support/text2pdf_cases.sh"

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

finish text2pdf_io

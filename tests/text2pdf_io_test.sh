#!/usr/bin/env bash
# text2pdf_io_test.sh - velk-text2pdf's standard input and output (pipes, FIFOs, terminals,
# a reader that goes away, no /proc), and OUTPUT files: permissions (under umask 0222 too),
# replacement, links.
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
# A link that names no file yet: the file is made where it points, when that folder exists;
# else the command refuses, leaving the link.
ln -s ../made.pdf "$tmp/out/dangling.pdf"
"$tool" --title io "$tmp/io.txt" -o "$tmp/out/dangling.pdf" || fail "dangling link: exit status $?"
[ -L "$tmp/out/dangling.pdf" ] && cmp -s "$tmp/made.pdf" "$tmp/io-file.pdf" ||
  fail "output through a dangling link: link replaced or its target not written"
ln -s nowhere/x.pdf "$tmp/out/nowhere.pdf"
err=$("$tool" --title io "$tmp/io.txt" -o "$tmp/out/nowhere.pdf" 2>&1)
code=$?
[ "$code" = 1 ] && [ -L "$tmp/out/nowhere.pdf" ] && [ "$(readlink "$tmp/out/nowhere.pdf")" = nowhere/x.pdf ] &&
  [ "$err" = "velk-text2pdf: cannot write $tmp/out/nowhere.pdf: it is a symbolic link to $tmp/out/nowhere/x.pdf, in no folder that exists" ] ||
  fail "dangling link into no folder: status $code, message '$err', link $(readlink "$tmp/out/nowhere.pdf")"
rm "$tmp/out/dangling.pdf" "$tmp/out/nowhere.pdf"
"$tool" --title io "$tmp/io.txt" -o /dev/null || fail "/dev/null as OUTPUT: exit status $?"
[ -c /dev/null ] || fail "/dev/null is no longer a device"

# Under umask 0222 (new files read-only) a new OUTPUT is written, as `echo >file` writes
# one, and gets mode 444; an existing read-only OUTPUT is replaced and keeps its mode.
if ! ordinary_user; then
  echo "umask 0222: skipped, no ordinary user to run as"
else
  user_folder "$tmp/user"
  cp "$tmp/io.txt" "$tmp/user/in.txt"
  checks=$((checks + 1))
  for round in new existing; do
    err=$(cd "$tmp/user" && umask 0222 && "${as_user[@]}" "$tool" --title io in.txt -o out.pdf 2>&1) ||
      fail "umask 0222, $round OUTPUT: exit status $?: $err"
    [ "$(stat -c %a "$tmp/user/out.pdf")" = 444 ] ||
      fail "umask 0222, $round OUTPUT: mode $(stat -c %a "$tmp/user/out.pdf"), expected 444"
    cmp -s "$tmp/user/out.pdf" "$tmp/io-file.pdf" || fail "umask 0222, $round OUTPUT: not the PDF"
  done
  [ "$(ls -A "$tmp/user" | sort | tr '\n' ' ')" = "in.txt out.pdf " ] ||
    fail "umask 0222: files left behind: $(ls -A "$tmp/user")"
fi

# Without /proc (a chroot, or here a mount namespace with an empty /proc) /dev/stdout names
# nothing: -o - into a pipe goes through a temporary file in TMPDIR, copied into the pipe,
# and the pipe gets the same PDF. (Not in the sanitizer build, whose runtime needs /proc.)
namespace=()
if unshare -m true 2>/dev/null; then
  namespace=(unshare -m)
elif unshare -rm true 2>/dev/null; then
  namespace=(unshare -rm)
fi
if [ ${#namespace[@]} -eq 0 ] || grep -q '^VELK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "-o - without /proc: skipped, no mount namespace to make"
else
  checks=$((checks + 1))
  mkdir "$tmp/noproc-tmp"
  # shellcheck disable=SC2016
  err=$("${namespace[@]}" sh -c 'mount -t tmpfs none /proc && [ ! -e /dev/stdout ] &&
    { TMPDIR="$2" "$1" --title io "$3" -o - | cat >"$4"; }' sh \
    "$tool" "$tmp/noproc-tmp" "$tmp/io.txt" "$tmp/io-noproc.pdf" 2>&1) ||
    fail "-o - into a pipe without /proc: exit status $?: $err"
  cmp -s "$tmp/io-noproc.pdf" "$tmp/io-file.pdf" || fail "-o - into a pipe without /proc: not the PDF"
  [ -z "$(ls -A "$tmp/noproc-tmp")" ] ||
    fail "-o - into a pipe without /proc: temporary files left in TMPDIR"
fi
unset SOURCE_DATE_EPOCH

finish text2pdf_io

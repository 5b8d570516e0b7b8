#!/usr/bin/env bash
# text2pdf_signals_test.sh - velk-text2pdf stopped by a signal while it builds or writes,
# with anonymous temporary files and with named ones: an existing OUTPUT is either the old
# file or the whole new one, and nothing is left beside it.
source "$1/tests/support/text2pdf_cases.sh"

make_error_folder
printf 'previous contents' >"$tmp/previous"
printf 'from a pipe\n\tindented\n' >"$tmp/io.txt"
seq 1 20000 >"$tmp/big-in.txt"

# The input the signals interrupt, and the whole new PDF it makes: an OUTPUT that a signal
# did not leave as it was must be that file, byte for byte. The signals come at moments
# spread over the time the command takes for it, so that they fall while it builds the
# document, while it writes it, and about when it finishes, whatever the build's speed.
seq 1 300000 >"$tmp/signal-in.txt"
touch -d @1234567890 "$tmp/signal-in.txt"
start=$(date +%s%N)
"$tool" "$tmp/signal-in.txt" -o "$tmp/signal-whole.pdf" || fail "signal input: exit status $?"
took=$((($(date +%s%N) - start) / 1000))
check_pdf "signal input" "$tmp/signal-whole.pdf" 5000
delays=$(awk -v us="$took" 'BEGIN { printf "%.4f %.4f %.4f %.4f", us * 0.15e-6, us * 0.5e-6, us * 0.85e-6, us * 1e-6 }')

# One run stopped by a signal after a delay: OUTPUT is the old file or the whole new one,
# and nothing is left beside it. The name says which case it is.
signal_case() {
  local name=$1 sig=$2 delay=$3
  shift 3
  local code
  code=$( (timeout --preserve-status -s "$sig" "$delay" "$@" "$tmp/signal-in.txt" -o "$keep"
    echo $?) 2>/dev/null)
  if ! cmp -s "$keep" "$tmp/previous"; then
    # Replaced: by the whole new PDF only (the signal came once it was in place).
    cmp -s "$keep" "$tmp/signal-whole.pdf" ||
      fail "$name, SIG$sig after $delay s: status $code, the existing OUTPUT is neither old nor new"
    cp "$tmp/previous" "$keep"
  fi
  # SIGKILL in the instant between the complete file's link under its temporary name and
  # its rename leaves it there, whole, with OUTPUT still the old file; nothing else may be.
  local left
  if [ "$sig" = KILL ] && cmp -s "$keep" "$tmp/previous"; then
    for left in "$tmp"/err/.velk-text2pdf-*; do
      [ -f "$left" ] && cmp -s "$left" "$tmp/signal-whole.pdf" && rm -f "$left"
    done
  fi
  error_folder_is_clean || fail "$name, SIG$sig after $delay s: files left behind: $(ls -A "$tmp/err")"
  rm -f "$tmp"/err/.velk-text2pdf-*
}

# A signal at any moment, while the document is built or written, leaves the existing
# OUTPUT as it was (or, had the command just finished, the whole new PDF) and nothing
# beside it. SIGKILL cannot be caught: that the temporary file is anonymous until it is
# complete is what leaves nothing then, where the file system has such files.
checks=$((checks + 1))
anonymous=no
python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY, 0o600))' \
  "$tmp/err" 2>/dev/null && anonymous=yes
for sig in INT TERM HUP KILL; do
  [ $sig = KILL ] && [ $anonymous = no ] && continue
  for delay in $delays; do
    signal_case "anonymous temporary file" $sig "$delay" "$tool"
  done
done

# A signal the command was started with ignored (nohup, a background job of a shell) stays
# ignored: the command goes on and writes the whole PDF.
middle=$(echo "$delays" | awk '{ print $2 }')
for sig in HUP INT QUIT TERM; do
  checks=$((checks + 1))
  (
    trap '' "$sig"
    exec "$tool" "$tmp/signal-in.txt" -o "$keep"
  ) 2>/dev/null &
  pid=$!
  sleep "$middle"
  kill -s "$sig" "$pid" 2>/dev/null
  wait "$pid"
  code=$?
  [ "$code" = 0 ] && cmp -s "$keep" "$tmp/signal-whole.pdf" ||
    fail "SIG$sig ignored from the start: status $code, OUTPUT $(head -c 8 "$keep" | tr -dc '[:print:]')"
  cp "$tmp/previous" "$keep"
  error_folder_is_clean || fail "SIG$sig ignored from the start: files left behind: $(ls -A "$tmp/err")"
done

# The same through nohup, as a user runs a long job.
if command -v nohup >/dev/null; then
  checks=$((checks + 1))
  nohup "$tool" "$tmp/signal-in.txt" -o "$keep" >/dev/null 2>&1 &
  pid=$!
  sleep "$middle"
  kill -s HUP "$pid" 2>/dev/null
  wait "$pid"
  code=$?
  [ "$code" = 0 ] && cmp -s "$keep" "$tmp/signal-whole.pdf" || fail "nohup, SIGHUP: status $code"
  cp "$tmp/previous" "$keep"
fi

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
      for delay in $delays; do
        signal_case "named temporary file" $sig "$delay" env LD_PRELOAD="$tmp/no-tmpfile.so" "$tool"
      done
    done
    [ "$(cat "$keep")" = "previous contents" ] || fail "named temporary file: the existing OUTPUT changed"
    error_folder_is_clean || fail "named temporary file: files left behind: $(ls -A "$tmp/err")"
    # Under umask 0222 (new files read-only) a named temporary file is written all the same
    # and gets mode 444 once complete.
    if ordinary_user; then
      user_folder "$tmp/user"
      cp "$tmp/io.txt" "$tmp/user/in.txt"
      err=$(cd "$tmp/user" && umask 0222 && "${as_user[@]}" env LD_PRELOAD="$tmp/no-tmpfile.so" \
        "$tool" --title io in.txt -o out.pdf 2>&1) || fail "named temporary file, umask 0222: $err"
      [ "$(stat -c %a "$tmp/user/out.pdf" 2>&1)" = 444 ] && check_pdf "named, umask 0222" "$tmp/user/out.pdf" 1 ||
        fail "named temporary file, umask 0222: mode $(stat -c %a "$tmp/user/out.pdf" 2>&1)"
      [ "$(ls -A "$tmp/user" | sort | tr '\n' ' ')" = "in.txt out.pdf " ] ||
        fail "named temporary file, umask 0222: files left behind: $(ls -A "$tmp/user")"
    else
      echo "named temporary file, umask 0222: skipped, no ordinary user to run as"
    fi
  fi
fi

finish text2pdf_signals

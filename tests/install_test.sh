#!/usr/bin/env bash
# install_test.sh - `cmake --install` into a temporary prefix, then the installed tree moved
# elsewhere (both package files must find it where it is) and used as a user would: a C
# program built once through pkg-config and once through find_package(velk), and a C++ one
# through pkg-config against the installed velk.hpp, each run and its PDF checked with qpdf
# and pdftotext; the installed velk-text2pdf run too. Checks the SONAME, the library links,
# and that every program loads the installed library.
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_LIBDIR
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A build with sanitizers gives an instrumented library: its callers need the same runtime.
flags=""
if grep -q '^VELK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  flags="-fsanitize=address,undefined"
fi

cmake --install "$build" --prefix "$tmp/stage" >"$tmp/install.log"
prefix="$tmp/moved/velk"
mkdir -p "$tmp/moved"
mv "$tmp/stage" "$prefix"
lib="$prefix/lib"

# ---- what was installed -------------------------------------------------------------------
for f in include/velk.h include/velk.hpp lib/libvelk.so.1.0.0 lib/pkgconfig/velk.pc lib/cmake/velk/velkConfig.cmake \
  lib/cmake/velk/velkConfigVersion.cmake lib/cmake/velk/velkTargets.cmake bin/velk-text2pdf \
  share/man/man1/velk-text2pdf.1; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
cmp -s "$src/include/velk.h" "$prefix/include/velk.h" || fail "installed header differs"
cmp -s "$src/include/velk.hpp" "$prefix/include/velk.hpp" || fail "installed C++ header differs"
[ "$(readlink "$lib/libvelk.so")" = libvelk.so.1 ] || fail "libvelk.so -> $(readlink "$lib/libvelk.so")"
[ "$(readlink "$lib/libvelk.so.1")" = libvelk.so.1.0.0 ] ||
  fail "libvelk.so.1 -> $(readlink "$lib/libvelk.so.1")"
[ ! -L "$lib/libvelk.so.1.0.0" ] || fail "libvelk.so.1.0.0 is a link"
soname=$(readelf -d "$lib/libvelk.so.1.0.0" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libvelk.so.1 ] || fail "SONAME is '$soname'"
[ -x "$prefix/bin/velk-text2pdf" ] || fail "the tool is not executable"

# The program loads libvelk.so.1 from the installed tree, not from the build tree.
loads_installed() {
  local where
  where=$(ldd "$1" | awk '$1 == "libvelk.so.1" { print $3 }')
  [ -n "$where" ] && [ "$(realpath "$where")" = "$(realpath "$lib/libvelk.so.1.0.0")" ] ||
    fail "$1 loads libvelk.so.1 from '$where'"
}

# A run of the program writes a sound one-page PDF that says hello.
check_hello() {
  local how=$1 program=$2 out
  out=$("$program" "$tmp/$how.pdf") || {
    fail "$how: the program failed"
    return
  }
  [ "$out" = "velk 1.0.0" ] || fail "$how: printed '$out'"
  qpdf --check "$tmp/$how.pdf" >/dev/null || fail "$how: qpdf --check failed"
  [ "$(qpdf --show-npages "$tmp/$how.pdf")" = 1 ] || fail "$how: not one page"
  [ "$(pdftotext -q "$tmp/$how.pdf" - | head -1)" = "Hello from an installed VELK" ] ||
    fail "$how: text not read back"
  loads_installed "$program"
}

# ---- pkg-config ---------------------------------------------------------------------------
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion velk)" = 1.0.0 ] || fail "pkg-config --modversion velk"
# shellcheck disable=SC2046,SC2086
cc -std=c99 -pedantic -Wall -Wextra -Werror $flags "$src/tests/install/hello.c" \
  $(pkg-config --cflags --libs velk) -Wl,-rpath,"$lib" -o "$tmp/hello-pkg-config"
check_hello pkg-config "$tmp/hello-pkg-config"
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 -pedantic -Wall -Wextra -Werror $flags "$src/tests/install/hello.cpp" \
  $(pkg-config --cflags --libs velk) -Wl,-rpath,"$lib" -o "$tmp/hello-cpp"
check_hello c++ "$tmp/hello-cpp"
unset PKG_CONFIG_PATH

# ---- find_package(velk) -------------------------------------------------------------------
cmake -S "$src/tests/install" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/consumer.log" ||
  { cat "$tmp/consumer.log"; fail "find_package(velk) failed"; }
cmake --build "$tmp/consumer" >>"$tmp/consumer.log" || { cat "$tmp/consumer.log"; fail "consumer build"; }
found=$(sed -n 's/^velk_DIR:PATH=//p' "$tmp/consumer/CMakeCache.txt")
[ "$found" = "$lib/cmake/velk" ] || fail "find_package(velk) found '$found'"
check_hello find_package "$tmp/consumer/hello"
# The version file takes any 1.x and refuses another major version.
if cmake -S "$src/tests/install" -B "$tmp/consumer2" -DCMAKE_PREFIX_PATH="$prefix" \
  -DVELK_WANTED_VERSION=2.0 >/dev/null 2>&1; then
  fail "find_package(velk 2.0) accepted version 1.0.0"
fi

# ---- the installed tool -------------------------------------------------------------------
tool="$prefix/bin/velk-text2pdf"
[ "$("$tool" --version)" = "velk-text2pdf 1.0.0" ] || fail "installed tool: --version"
printf 'installed\tand moved\n' | "$tool" --no-header -o "$tmp/tool.pdf" || fail "installed tool: failed"
[ "$(pdftotext -q -layout "$tmp/tool.pdf" - | head -1)" = "installed   and moved" ] ||
  fail "installed tool: text not read back"
loads_installed "$tool"
# Its manual page formats without a warning.
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/velk-text2pdf.1" 2>&1)
  [ -z "$warnings" ] || fail "manual page: $warnings"
fi
# The manual page and --help name the same long options.
man_options=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH/ { on = 0 } on && prev == ".TP" { print }
  { prev = $0 }' "$prefix/share/man/man1/velk-text2pdf.1" | sed 's/\\-/-/g' |
  grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u | tr '\n' ' ')
help_options=$("$tool" --help | grep -E '^ +-' | grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u | tr '\n' ' ')
[ -n "$help_options" ] && [ "$man_options" = "$help_options" ] ||
  fail "options of the manual page ($man_options) and of --help ($help_options) differ"

echo "install: $(wc -l <"$tmp/install.log") lines of install log, $failures failures"
[ "$failures" = 0 ]

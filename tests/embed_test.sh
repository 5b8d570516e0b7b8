#!/usr/bin/env bash
# embed_test.sh - VELK added to another project with add_subdirectory (tests/embed), with
# no build type and with one: only the library is built, the parent's build type and
# flags are left as they are, and VELK's own warnings stay on VELK's targets. The
# version that the build reads from the header is the one the header's string gives.
# The parent's program runs, and its PDF is checked with qpdf and pdftotext.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

number() { sed -n "s/^#define VELK_VERSION_$1 \([0-9]*\)$/\1/p" "$src/include/velk.h"; }
version="$(number MAJOR).$(number MINOR).$(number PATCH)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in the header: '$version'"

for build_type in "" Debug; do
  name=${build_type:-none}
  dir="$tmp/$name"
  if ! cmake -S "$src/tests/embed" -B "$dir" -DVELK_SOURCE_DIR="$src" \
    -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_C_FLAGS=-DPARENT_C_FLAG \
    -DCMAKE_CXX_FLAGS=-DPARENT_CXX_FLAG -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$tmp/$name.log" 2>&1; then
    cat "$tmp/$name.log"
    fail "$name: configuring the parent failed"
    continue
  fi
  cached=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$cached" = "$build_type" ] || fail "$name: the build type became '$cached'"
  grep -q "embedded velk $version\$" "$tmp/$name.log" || fail "$name: the library's version is not $version"
  if ! cmake --build "$dir" -j 4 >>"$tmp/$name.log" 2>&1; then
    cat "$tmp/$name.log"
    fail "$name: building failed"
    continue
  fi
  # The parent's flags reach VELK's sources; VELK's warnings do not reach the parent's.
  python3 - "$dir/compile_commands.json" <<'PY' || fail "$name: compile flags"
import json, sys
ok = True
for entry in json.load(open(sys.argv[1])):
    command, source = entry["command"], entry["file"]
    if source.endswith("hello.c"):
        wanted, unwanted = ["-DPARENT_C_FLAG"], ["-Wall", "-Wextra"]
    else:
        wanted, unwanted = ["-DPARENT_CXX_FLAG", "-Wall", "-Wextra"], []
    for flag in wanted:
        if flag not in command.split():
            print(f"{source}: no {flag}"); ok = False
    for flag in unwanted:
        if flag in command.split():
            print(f"{source}: {flag}"); ok = False
sys.exit(0 if ok else 1)
PY
  out=$("$dir/hello" "$tmp/$name.pdf") || fail "$name: the program failed"
  [ "$out" = "velk $version" ] || fail "$name: printed '$out'"
  qpdf --check "$tmp/$name.pdf" >/dev/null || fail "$name: qpdf --check failed"
  [ "$(pdftotext -q "$tmp/$name.pdf" - | head -1)" = "Hello from an installed VELK" ] ||
    fail "$name: text not read back"
done

echo "embed: $failures failures"
[ "$failures" = 0 ]

#!/usr/bin/env bash
# The shared library exports exactly the 24 interface functions under the version node
# VELK_1.0 and the functions beyond them under VELK_1.1, which builds on VELK_1.0, and
# links nothing beyond the C and C++ runtimes; the public header compiles alone as C and
# C++.
set -euo pipefail
src=$1 build=$2
lib="$build/libvelk.so"
expected="VELK_AppendData VELK_Compress VELK_Done VELK_EmitCircle VELK_EmitColor
VELK_EmitColorRGB VELK_EmitCurveTo VELK_EmitLineEnd VELK_EmitLineTo VELK_EmitLineWidth
VELK_EmitMoveTo VELK_EmitRect VELK_EmitStrokeColorRGB VELK_EmitText VELK_EmitTextBox
VELK_EndPage VELK_FindObject VELK_Init VELK_NewLine VELK_NewObject VELK_SetFont
VELK_SetFontAngle VELK_StartPage VELK_WriteFile"
extension="VELK_AddFont VELK_CompressAhead VELK_EmitGlyphs VELK_SelectFont VELK_SetDocumentPageSize VELK_SetPageSize VELK_ShowGlyphs"
want=$( (for f in $expected; do echo "$f@@VELK_1.0"; done
  for f in $extension; do echo "$f@@VELK_1.1"; done
  echo VELK_1.0; echo VELK_1.1) | sort)
# Sanitizer runtimes add their own symbols to an instrumented build; leave those aside.
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan)' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from the interface:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
needed=$(readelf -d "$lib" | awk '/NEEDED/ {gsub(/[\[\]]/, "", $5); print $5}' | sort | tr '\n' ' ')
for n in $needed; do
  case "$n" in
    libstdc++.so.*|libm.so.*|libc.so.*|libgcc_s.so.*|ld-linux*|libasan.so.*|libubsan.so.*) ;;
    *) echo "unexpected dependency: $n"; exit 1 ;;
  esac
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo '#include "velk.h"' > "$tmp/alone.c"
cc -std=c99 -pedantic -Wall -Wextra -Werror -I"$src/include" -c "$tmp/alone.c" -o "$tmp/a.o"
cp "$tmp/alone.c" "$tmp/alone.cpp"
c++ -std=c++11 -pedantic -Wall -Wextra -Werror -I"$src/include" -c "$tmp/alone.cpp" -o "$tmp/b.o"
# The node of the extension names the base node as the one it builds on.
readelf -V "$lib" | grep -A1 -E 'Name: VELK_1.1' | grep -q 'Parent 1: VELK_1.0' || {
  echo "VELK_1.1 does not build on VELK_1.0:"
  readelf -V "$lib"
  exit 1
}
echo "exports: 24 functions in VELK_1.0, $(echo $extension | wc -w) in VELK_1.1, dependencies: $needed"

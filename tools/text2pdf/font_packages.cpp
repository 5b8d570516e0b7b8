// font_packages.cpp - blocks of the code space and the Debian packages that cover them
#include "font_packages.h"

#include <utf8proc.h>

namespace text2pdf {
namespace {

constexpr const char *kCjk = "fonts-noto-cjk";
constexpr const char *kSymbols = "fonts-symbola";
constexpr const char *kScripts = "fonts-noto-core";

struct Block {
  char32_t first, last;
  const char *package;
};

// In code point order; what no block names is a script of fonts-noto-core.
constexpr Block kBlocks[] = {
    {0x1100, 0x11FF, kCjk},       // Hangul Jamo
    {0x2190, 0x2BFF, kSymbols},   // arrows, mathematical operators, technical, shapes, dingbats
    {0x2E80, 0x2FDF, kCjk},       // CJK and Kangxi radicals
    {0x2FF0, 0x4DBF, kCjk},       // CJK symbols, kana, Bopomofo, Hangul letters, extension A
    {0x4E00, 0x9FFF, kCjk},       // CJK unified ideographs
    {0xA960, 0xA97F, kCjk},       // Hangul Jamo extended A
    {0xAC00, 0xD7FF, kCjk},       // Hangul syllables, Jamo extended B
    {0xF900, 0xFAFF, kCjk},       // CJK compatibility ideographs
    {0xFE10, 0xFE1F, kCjk},       // vertical forms
    {0xFE30, 0xFE4F, kCjk},       // CJK compatibility forms
    {0xFF00, 0xFFEF, kCjk},       // halfwidth and fullwidth forms
    {0x1B000, 0x1B16F, kCjk},     // kana supplement and extensions
    {0x1D000, 0x1D24F, kSymbols}, // musical symbols
    {0x1F000, 0x1FAFF, kSymbols}, // game pieces, enclosed forms, pictographs, emoji
    {0x20000, 0x3FFFF, kCjk},     // the ideographic planes
};

} // namespace

const char *FontPackageFor(char32_t character) {
  if (character > 0x10FFFF) return nullptr;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(character));
  if (category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CO ||
      category == UTF8PROC_CATEGORY_CS) {
    return nullptr;
  }
  for (const Block &b : kBlocks) {
    if (character < b.first) break;
    if (character <= b.last) return b.package;
  }
  return kScripts;
}

} // namespace text2pdf

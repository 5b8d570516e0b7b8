// cell_width.cpp - cells of the text grid from the Unicode character database
//
// utf8proc's character width follows East Asian Width (2 for W and F, 1 for the rest,
// including the ambiguous A) and gives 0 to marks, controls and format characters. Two
// of its zeros are not ours: a spacing combining mark (Mc, in Indic scripts) stands on
// its own cell, since scripts that need shaping are shown one character to a cell in
// logical order; and default-ignorable characters are invisible even where they are
// marks (variation selectors) or letters (the Hangul fillers).
#include "cell_width.h"

#include <atomic>

#include <utf8proc.h>

namespace text2pdf {

namespace {

CellKind KindFromDatabase(uint32_t character) {
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
    return CellKind::kNarrow;
  }
  const auto c = static_cast<utf8proc_int32_t>(character);
  const utf8proc_property_t *property = utf8proc_get_property(c);
  switch (property->category) {
  case UTF8PROC_CATEGORY_CC:
    return CellKind::kControl;
  case UTF8PROC_CATEGORY_ZL:
  case UTF8PROC_CATEGORY_ZP:
    return CellKind::kInvisible;
  default:
    break;
  }
  if (property->ignorable) return CellKind::kInvisible;
  switch (property->category) {
  case UTF8PROC_CATEGORY_MN:
  case UTF8PROC_CATEGORY_ME:
    return CellKind::kCombining;
  case UTF8PROC_CATEGORY_MC:
    return CellKind::kNarrow;
  case UTF8PROC_CATEGORY_CF:
    // Format characters that are not default-ignorable and show a mark of their own
    // (the Arabic number signs, the Syriac abbreviation mark).
    return CellKind::kNarrow;
  default:
    break;
  }
  return utf8proc_charwidth(c) >= 2 ? CellKind::kWide : CellKind::kNarrow;
}

// The kinds of the Basic Multilingual Plane's characters, each looked up once: text of
// one script asks about the same few hundred characters again and again. 0 is "not yet",
// else the kind plus one; racing threads write the same value.
std::atomic<uint8_t> bmpKinds[0x10000];

} // namespace

CellKind CellKindOf(uint32_t character) {
  if (character >= 0x10000) return KindFromDatabase(character);
  std::atomic<uint8_t> &known = bmpKinds[character];
  const uint8_t kind = known.load(std::memory_order_relaxed);
  if (kind != 0) return static_cast<CellKind>(kind - 1);
  const CellKind found = KindFromDatabase(character);
  known.store(static_cast<uint8_t>(static_cast<int>(found) + 1), std::memory_order_relaxed);
  return found;
}

uint32_t ComposedCharacter(uint32_t base, uint32_t mark) {
  if (base > 0x10FFFF || mark > 0x10FFFF) return 0;
  utf8proc_int32_t pair[2] = {static_cast<utf8proc_int32_t>(base),
                              static_cast<utf8proc_int32_t>(mark)};
  const utf8proc_ssize_t n = utf8proc_normalize_utf32(
      pair, 2, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  return n == 1 ? static_cast<uint32_t>(pair[0]) : 0;
}

} // namespace text2pdf

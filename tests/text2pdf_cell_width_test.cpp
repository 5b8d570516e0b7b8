// The cells of the text grid that characters take, from the Unicode character database:
// one table of characters of every kind, picked where the database's own width and the
// grid's rules part (spacing marks, ignorable marks and letters, format characters).
#include <gtest/gtest.h>

#include <cstdint>

#include "cell_width.h"

namespace {

using text2pdf::CellKind;
using text2pdf::CellKindOf;
using text2pdf::CellsOf;

// One row of the table. The rows below are brace-initialised by position, so a change in the order
// of these fields must be made in every row too.
struct Case {
  // A plain 32-bit number, so that a row can also hold values that are not characters, such as the
  // surrogate 0xD800 and 0x110000, one past the last code point.
  uint32_t character;
  // The expected kind; the expected number of cells is not stored, since the test derives it from
  // this.
  CellKind kind;
  const char *what;
};

// The rows are grouped by expected kind, but each is checked by itself, so their order does not
// affect the result.
const Case kCases[] = {
    {0x0041, CellKind::kNarrow, "Latin capital A"},
    {0x00E9, CellKind::kNarrow, "precomposed e acute"},
    {0x03A9, CellKind::kNarrow, "Greek capital omega (East Asian ambiguous)"},
    {0x0416, CellKind::kNarrow, "Cyrillic capital zhe (East Asian ambiguous)"},
    {0x2500, CellKind::kNarrow, "box drawing light horizontal (ambiguous)"},
    {0x0E01, CellKind::kNarrow, "Thai ko kai"},
    {0x05D0, CellKind::kNarrow, "Hebrew alef, shown in logical order"},
    {0x0627, CellKind::kNarrow, "Arabic alef, shown in logical order"},
    {0x0903, CellKind::kNarrow, "Devanagari visarga, a spacing mark"},
    {0xE000, CellKind::kNarrow, "private use"},
    {0x0378, CellKind::kNarrow, "unassigned"},
    {0xFFFD, CellKind::kNarrow, "replacement character"},
    {0x0600, CellKind::kNarrow, "Arabic number sign, a visible format character"},
    {0xD800, CellKind::kNarrow, "a surrogate, which no decoder hands on"},
    {0x110000, CellKind::kNarrow, "beyond Unicode"},
    {0x4E00, CellKind::kWide, "CJK ideograph"},
    {0x3042, CellKind::kWide, "Hiragana a"},
    {0xAC00, CellKind::kWide, "Hangul syllable ga"},
    {0xFF21, CellKind::kWide, "fullwidth Latin A"},
    {0x3000, CellKind::kWide, "ideographic space"},
    {0x1F600, CellKind::kWide, "emoji grinning face"},
    {0x20000, CellKind::kWide, "CJK extension B ideograph"},
    {0xFF61, CellKind::kNarrow, "halfwidth ideographic full stop"},
    {0xFF76, CellKind::kNarrow, "halfwidth Katakana ka"},
    {0x0301, CellKind::kCombining, "combining acute accent"},
    {0x0328, CellKind::kCombining, "combining ogonek"},
    {0x20DD, CellKind::kCombining, "combining enclosing circle"},
    {0x3099, CellKind::kCombining, "combining Katakana-Hiragana voiced sound mark"},
    {0x0E31, CellKind::kCombining, "Thai mai han-akat"},
    {0x200B, CellKind::kInvisible, "zero-width space"},
    {0x200D, CellKind::kInvisible, "zero-width joiner"},
    {0x200F, CellKind::kInvisible, "right-to-left mark"},
    {0xFEFF, CellKind::kInvisible, "byte-order mark"},
    {0xFE0F, CellKind::kInvisible, "variation selector 16 (a mark, but ignorable)"},
    {0x034F, CellKind::kInvisible, "combining grapheme joiner (a mark, but ignorable)"},
    {0x115F, CellKind::kInvisible, "Hangul choseong filler (a wide letter, but ignorable)"},
    {0xE0001, CellKind::kInvisible, "language tag"},
    {0x2028, CellKind::kInvisible, "line separator"},
    {0x2029, CellKind::kInvisible, "paragraph separator"},
    {0x0000, CellKind::kControl, "NUL"},
    {0x0009, CellKind::kControl, "tab"},
    {0x001B, CellKind::kControl, "escape"},
    {0x007F, CellKind::kControl, "delete"},
    {0x0085, CellKind::kControl, "next line (C1)"},
};

TEST(CellWidth, EachKindOfCharacter) {
  // EXPECT rather than ASSERT in the loop, so that one wrong row does not hide those after it.
  for (const Case &c : kCases) {
    const CellKind kind = CellKindOf(c.character);
    // The hex number has no leading zeros: a failure for 0x0041 reads U+41.
    EXPECT_EQ(kind, c.kind) << std::hex << "U+" << c.character << " " << c.what;
    // Wide takes 2 cells, narrow 1 and the other kinds 0, so 0x4E00 expects 2 and a tab 0. CellsOf
    // gets the computed kind while the expectation comes from the table: narrow found for a wide
    // row fails both checks, but invisible found for a combining row fails only the one above, as
    // both take 0.
    EXPECT_EQ(CellsOf(kind), c.kind == CellKind::kWide ? 2 : c.kind == CellKind::kNarrow ? 1 : 0);
  }
}

} // namespace

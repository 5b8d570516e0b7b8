// cell_width.h - how many cells of the text grid a character takes
//
// The grid gives every character a whole number of cells of one width, whatever font
// draws it, so that columns line up across scripts and fonts the way they do on a
// terminal. The number comes from the Unicode character database through utf8proc
// (East Asian Width and general category), never from the font: wide and fullwidth
// characters take two cells, marks that combine with the character before them take
// none and are drawn over it, and characters that are invisible by nature (zero-width
// spaces and joiners, variation selectors, byte-order marks) take none and are not
// drawn at all.
#ifndef TEXT2PDF_CELL_WIDTH_H
#define TEXT2PDF_CELL_WIDTH_H

#include <cstdint>

namespace text2pdf {

enum class CellKind {
  kNarrow,    // one cell
  kWide,      // two cells (East Asian Wide or Fullwidth)
  kCombining, // no cell: drawn over the character before it (nonspacing or enclosing mark)
  kInvisible, // no cell and nothing drawn (default-ignorable characters, line and
              // paragraph separators)
  kControl,   // a C0 or C1 control or DEL: the caller's own rules apply (tabs, backspace...)
};

// The kind of a Unicode scalar value. Values above U+10FFFF and surrogates, which no
// decoder hands on, are narrow (they are drawn as a replacement).
CellKind CellKindOf(uint32_t character);

// The cells a character of that kind takes: 1, 2, or 0.
inline int CellsOf(CellKind kind) {
  return kind == CellKind::kNarrow ? 1 : kind == CellKind::kWide ? 2 : 0;
}

// The character that canonically composes base and a combining mark after it (e with
// U+0302 is U+00EA), or 0 when none does.
uint32_t ComposedCharacter(uint32_t base, uint32_t mark);

} // namespace text2pdf

#endif

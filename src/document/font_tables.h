// font_tables.h - reads what embedding a font needs from the tables of a font file.
//
// A font file (TrueType, or OpenType with CFF outlines) is a directory of tables. The
// reader checks the directory as a whole (every table inside the file, none overlapping
// another or the directory, no tag twice), then reads the few tables that the PDF font
// objects need: head, hhea, maxp and hmtx always, OS/2, post and name when present, glyf
// and loca (present) for TrueType outlines, and the CFF table's header, top dictionary and
// charset for CFF outlines. Every read is checked against the bounds of its table, and a
// file that fails any check is refused as a whole.
#ifndef VELK_DOCUMENT_FONT_TABLES_H
#define VELK_DOCUMENT_FONT_TABLES_H

#include <cstddef>
#include <cstdint>

namespace velk::document {

// The largest font file accepted.
constexpr size_t kMaxFontBytes = size_t{64} << 20;
// The most tables a font's directory may list.
constexpr uint16_t kMaxFontTables = 256;
// The longest font name kept.
constexpr size_t kMaxFontName = 63;

struct FontFacts {
  bool cff;               // outlines in a CFF table (else TrueType glyf outlines)
  bool cidKeyed;          // the CFF font is CID-keyed (its charset gives each glyph's CID)
  uint32_t cffOffset;     // where the CFF table lies in the file (CFF only)
  uint32_t cffLength;     // its length
  uint32_t charsetOffset; // CID-keyed only: where the charset lies, from the CFF's start
  uint16_t unitsPerEm;
  uint16_t numGlyphs;
  uint16_t numberOfHMetrics;
  uint32_t hmtxOffset;            // where the horizontal metrics lie in the file
  int16_t xMin, yMin, xMax, yMax; // the font's bounding box, in font units
  int16_t ascent, descent, capHeight;
  uint16_t weight;     // 100 to 900; 400 when the font does not say
  int32_t italicAngle; // degrees as a 16.16 fixed-point number
  bool fixedPitch, serif, italic;
  char name[kMaxFontName + 1]; // PostScript name, only characters allowed in a PDF name
};

// Reads the facts of the font file of length bytes. True when the file is a font that
// can be embedded; false, with *facts in no defined state, when it is not.
bool ReadFontFacts(const uint8_t *bytes, size_t length, FontFacts *facts);

// The advance width of a glyph below numGlyphs, in font units.
uint16_t AdvanceWidth(const uint8_t *bytes, const FontFacts &facts, uint16_t glyph);

// For a CID-keyed CFF font: fills cids (numGlyphs entries) with the CID of each glyph, as
// the charset says. False when the charset lies outside the CFF table, is of an unknown
// format, does not cover every glyph, or gives two glyphs the same CID.
bool ReadGlyphCids(const uint8_t *bytes, const FontFacts &facts, uint16_t *cids);

} // namespace velk::document

#endif

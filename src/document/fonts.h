// fonts.h - fonts added to a document: the bytes of the font file, the facts read from
// its tables, and what the document's glyph runs have used of it.
#ifndef VELK_DOCUMENT_FONTS_H
#define VELK_DOCUMENT_FONTS_H

#include "document/extension.h"
#include "document/font_tables.h"

namespace velk::writer {
class FontStream;
}

namespace velk::document {

// The parts of an added font, each a numbered object of kind VELK_OBJ_ADDED_FONT whose
// block the writer makes from the font record.
enum FontPart { kFontDictionary, kDescendant, kDescriptor, kFontFile, kToUnicode, kFontParts };

// What a glyph's entry says: bit 31 when a run showed it; bit 30 while a run that is not
// appended yet gave it its text; below, the code point it stands for (0 for none).
constexpr uint32_t kGlyphUsed = uint32_t{1} << 31;
constexpr uint32_t kGlyphPending = uint32_t{1} << 30;
constexpr uint32_t kGlyphCodePoint = 0x1FFFFF;

struct AddedFont {
  DocObject *parts[kFontParts]; // the font's objects, in this order in the chain
  uint8_t *bytes;               // a copy of the font file
  size_t length;
  FontFacts facts;
  uint32_t *glyphs;           // one entry per glyph, as above
  uint16_t *cids;             // CID-keyed CFF: the CID of each glyph; null when CID and glyph agree
  writer::FontStream *stream; // the font file's stream compressed ahead, or null
};

// The bytes that go into the font file stream: the whole file, or for a CID-keyed CFF font
// its bare CFF table.
inline const uint8_t *FontFileData(const AddedFont &font, size_t *length) {
  if (font.facts.cff && font.facts.cidKeyed) {
    *length = font.facts.cffLength;
    return font.bytes + font.facts.cffOffset;
  }
  *length = font.length;
  return font.bytes;
}

// The code that a glyph is shown with: its CID.
inline uint16_t CidOf(const AddedFont &font, uint16_t glyph) {
  return font.cids ? font.cids[glyph] : glyph;
}

// The added font that owns a chain object, and which part it is; null when none does.
const AddedFont *FontOwning(const Extension &ext, const DocObject *object, FontPart *part);

} // namespace velk::document

#endif

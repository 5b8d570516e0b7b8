// font_subset.h - a font cut down to the glyphs a document uses, with HarfBuzz
//
// The subset keeps the glyphs asked for (and .notdef, and the components of composite
// glyphs), renumbered from 0 in the order of their old numbers, with the tables a PDF
// reader and the library's font reader need: outlines (glyf and loca, or CFF), metrics
// (head, hhea, hmtx, maxp, OS/2, post), names and the character map. Hinting programs,
// layout tables (a text drawn one glyph to a cell is not shaped), vertical metrics,
// variation tables and colour or bitmap glyphs are dropped.
#ifndef TEXT2PDF_FONT_SUBSET_H
#define TEXT2PDF_FONT_SUBSET_H

#include <cstdint>
#include <utility>
#include <vector>

#include <hb.h>

namespace text2pdf {

struct FontSubset {
  static constexpr uint32_t kNoGlyph = UINT32_MAX;

  std::vector<unsigned char> bytes; // the subset font file
  // The subset's glyph for each glyph of the original font (kNoGlyph: not in it), for
  // old glyph numbers below newGlyph.size().
  std::vector<uint32_t> newGlyph;
  unsigned glyphCount = 0; // glyphs in the subset

  uint32_t NewGlyph(uint32_t old) const { return old < newGlyph.size() ? newGlyph[old] : kNoGlyph; }
};

// Makes the subset of face that holds glyphs (numbers in face; repeats are harmless),
// with the advances given to glyphs of their own (glyph of face, advance in its units).
// Returns false, with *subset emptied, when a glyph is not in the face or HarfBuzz cannot
// subset it (a damaged or unsupported font, no memory).
bool SubsetFont(hb_face_t *face, const std::vector<uint32_t> &glyphs, FontSubset *subset,
                const std::vector<std::pair<uint32_t, uint32_t>> &advances = {});

} // namespace text2pdf

#endif

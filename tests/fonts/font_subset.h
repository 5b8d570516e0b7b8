// font_subset.h - test helpers over HarfBuzz: font subsets made as a caller would make
// them, the glyphs of a text, and the ink bounds of a glyph as the font's outlines say.
#ifndef VELK_TESTS_FONTS_FONT_SUBSET_H
#define VELK_TESTS_FONTS_FONT_SUBSET_H

#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

// Debian's fonts: DejaVu Sans (TrueType outlines) and Noto Sans CJK (CFF outlines, in a
// collection whose first face is the Japanese one).
extern const char kDejaVuSans[];
extern const char kNotoSansCjk[];

// A subset of a font file's face holding the glyphs of the code points of utf8 (and
// glyph 0), as a plain font file; "" on failure.
std::string SubsetFont(const std::string &path, unsigned face, const std::string &utf8);
// The glyph of each code point of utf8 in a font file's bytes, from its character map;
// 0 where it has none.
std::vector<uint16_t> NominalGlyphs(const std::string &font, const std::string &utf8);
// A glyph's ink bounds and advance in font units, y upwards, as its outline says.
struct GlyphBox {
  int xMin, yMin, xMax, yMax, advance;
};
GlyphBox GlyphExtents(const std::string &font, uint16_t glyph);
int UnitsPerEm(const std::string &font);
int GlyphCount(const std::string &font);

} // namespace velk::test

#endif

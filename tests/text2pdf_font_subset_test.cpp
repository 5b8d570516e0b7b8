// Fonts cut down to the glyphs a document uses: a TrueType font (DejaVu Sans Mono, with
// composite glyphs) and an OpenType font with CFF outlines from a collection (Noto Sans
// CJK). Each subset is read back by FreeType, a reader independent of the subsetter:
// every glyph kept must have the outline and advance it had in the original, under the
// number the map gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <hb.h>

#include "font_subset.h"

namespace {

using text2pdf::FontSubset;
using text2pdf::SubsetFont;

const char kDejaVuMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char kNotoCjk[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A face of a font file, through HarfBuzz (the subsetter's side).
class HbFace {
public:
  HbFace(const char *path, unsigned index) {
    hb_blob_t *blob = hb_blob_create_from_file_or_fail(path);
    face_ = hb_face_create(blob, index); // the empty face when blob is null
    hb_blob_destroy(blob);
    font_ = hb_font_create(face_);
  }
  ~HbFace() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
  }
  hb_face_t *face() const { return face_; }
  // The glyphs of the characters of a UTF-32 text; 0 for those the font lacks.
  std::vector<uint32_t> Glyphs(const std::u32string &text) const {
    std::vector<uint32_t> glyphs;
    for (char32_t c : text) {
      hb_codepoint_t g = 0;
      hb_font_get_nominal_glyph(font_, c, &g);
      glyphs.push_back(g);
    }
    return glyphs;
  }

private:
  hb_face_t *face_;
  hb_font_t *font_;
};

// What FreeType reads of one glyph, in font units.
struct GlyphShape {
  long advance = -1;
  FT_BBox box{};
  int points = -1;
  bool operator==(const GlyphShape &o) const {
    return advance == o.advance && box.xMin == o.box.xMin && box.yMin == o.box.yMin &&
           box.xMax == o.box.xMax && box.yMax == o.box.yMax && points == o.points;
  }
};

class FtFace {
public:
  FtFace(const unsigned char *data, size_t size, long index) {
    ok_ = FT_Init_FreeType(&library_) == 0 &&
          FT_New_Memory_Face(library_, data, static_cast<FT_Long>(size), index, &face_) == 0;
  }
  FtFace(const char *path, long index) {
    ok_ = FT_Init_FreeType(&library_) == 0 && FT_New_Face(library_, path, index, &face_) == 0;
  }
  ~FtFace() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  bool ok() const { return ok_; }
  long GlyphCount() const { return face_->num_glyphs; }
  bool HasTable(FT_ULong tag) const {
    FT_ULong length = 0;
    return FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) == 0 && length > 0;
  }
  GlyphShape Shape(uint32_t glyph) const {
    GlyphShape shape;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return shape;
    shape.advance = face_->glyph->metrics.horiAdvance;
    FT_Outline_Get_CBox(&face_->glyph->outline, &shape.box);
    shape.points = face_->glyph->outline.n_points;
    return shape;
  }

private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

// Subsets the glyphs of text and checks the subset against the original through FreeType.
// Returns the subset for further checks.
FontSubset CheckSubset(const char *path, unsigned index, const std::u32string &text) {
  HbFace original(path, index);
  std::vector<uint32_t> glyphs = original.Glyphs(text);
  for (uint32_t g : glyphs) EXPECT_NE(g, 0u) << "the font lacks a character of the text";
  FontSubset subset;
  EXPECT_TRUE(SubsetFont(original.face(), glyphs, &subset));
  FtFace before(path, index);
  FtFace after(subset.bytes.data(), subset.bytes.size(), 0);
  EXPECT_TRUE(before.ok());
  EXPECT_TRUE(after.ok()) << "FreeType cannot read the subset";
  if (!after.ok()) return subset;
  EXPECT_EQ(after.GlyphCount(), static_cast<long>(subset.glyphCount));
  for (uint32_t old : glyphs) {
    const uint32_t now = subset.NewGlyph(old);
    EXPECT_LT(now, subset.glyphCount) << "glyph " << old << " is not in the subset";
    if (now >= subset.glyphCount) continue;
    const GlyphShape want = before.Shape(old);
    EXPECT_GE(want.points, 0);
    EXPECT_TRUE(after.Shape(now) == want) << "glyph " << old << " became " << now;
  }
  // Distinct old glyphs map to distinct new ones.
  int distinctOld = 0;
  for (uint32_t g = 0; g < subset.newGlyph.size(); g++) {
    if (subset.newGlyph[g] != FontSubset::kNoGlyph) distinctOld++;
  }
  EXPECT_EQ(distinctOld, static_cast<int>(subset.glyphCount));
  // .notdef comes along, as glyph 0, though nothing draws it (its outline is dropped).
  EXPECT_EQ(subset.NewGlyph(0), 0u);
  return subset;
}

constexpr FT_ULong Tag(char a, char b, char c, char d) {
  return (FT_ULong(a) << 24) | (FT_ULong(b) << 16) | (FT_ULong(c) << 8) | FT_ULong(d);
}

TEST(FontSubset, TrueTypeWithComposites) {
  // Cyrillic, Greek, Vietnamese, Polish and box drawing; several are composites of a
  // base glyph and an accent, which come along as components.
  const std::u32string text = U"Привет мир ΩΣω ơ ư ạ ą ę ł ń ś ź ż ─│┌";
  const FontSubset subset = CheckSubset(kDejaVuMono, 0, text);
  FtFace after(subset.bytes.data(), subset.bytes.size(), 0);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after.HasTable(Tag('g', 'l', 'y', 'f')));
  for (FT_ULong dropped :
       {Tag('G', 'S', 'U', 'B'), Tag('G', 'P', 'O', 'S'), Tag('f', 'p', 'g', 'm'),
        Tag('p', 'r', 'e', 'p'), Tag('c', 'v', 't', ' ')}) {
    EXPECT_FALSE(after.HasTable(dropped)) << std::hex << dropped;
  }
  for (FT_ULong kept :
       {Tag('h', 'e', 'a', 'd'), Tag('h', 'h', 'e', 'a'), Tag('h', 'm', 't', 'x'),
        Tag('O', 'S', '/', '2'), Tag('p', 'o', 's', 't'), Tag('m', 'a', 'x', 'p')}) {
    EXPECT_TRUE(after.HasTable(kept)) << std::hex << kept;
  }
  // Some thirty glyphs of a 340 KB hinted font: a few kilobytes without the hinting.
  EXPECT_LT(subset.bytes.size(), 12000u);
}

TEST(FontSubset, CffFromCollection) {
  const std::u32string text = U"日本語のテキスト、한국어 中文";
  HbFace original(kNotoCjk, 0);
  const FontSubset subset = CheckSubset(kNotoCjk, 0, text);
  FtFace after(subset.bytes.data(), subset.bytes.size(), 0);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after.HasTable(Tag('C', 'F', 'F', ' ')));
  EXPECT_FALSE(after.HasTable(Tag('G', 'S', 'U', 'B')));
  EXPECT_FALSE(after.HasTable(Tag('v', 'm', 't', 'x')));
  // No substitution closure: with it the vertical and regional forms of this text would
  // come along too, 28 glyphs in all. The character map's variation sequences still add
  // the standardized variants of two of them (U+3001 and U+6587).
  std::vector<uint32_t> glyphs = original.Glyphs(text);
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  EXPECT_LE(subset.glyphCount, glyphs.size() + 1 + glyphs.size() / 4);
  // Of a 19 MB collection.
  EXPECT_LT(subset.bytes.size(), 20000u);
}

TEST(FontSubset, RefusedInputsLeaveNothing) {
  HbFace mono(kDejaVuMono, 0);
  FontSubset subset;
  subset.bytes.assign(3, 1);
  const unsigned count = hb_face_get_glyph_count(mono.face());
  EXPECT_FALSE(SubsetFont(mono.face(), {36, count}, &subset));
  EXPECT_TRUE(subset.bytes.empty());
  EXPECT_TRUE(subset.newGlyph.empty());

  // Not a font: HarfBuzz gives the empty face.
  const std::string junk(4096, 'x');
  hb_blob_t *blob =
      hb_blob_create(junk.data(), junk.size(), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t *face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  EXPECT_FALSE(SubsetFont(face, {0}, &subset));
  EXPECT_TRUE(subset.bytes.empty());
  hb_face_destroy(face);

  // A collection's face that is not there.
  HbFace missing(kNotoCjk, 99);
  EXPECT_FALSE(SubsetFont(missing.face(), {1}, &subset));
  EXPECT_TRUE(subset.bytes.empty());
}

} // namespace

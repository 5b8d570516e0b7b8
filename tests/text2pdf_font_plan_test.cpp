// The fonts chosen for a document's characters, subset and added: every character's
// glyph in the font added for it is the one that font's own character map gives (read
// back by FreeType from the bytes added), characters no font has take the replacement
// glyph and are counted with their packages, and a font the document refuses is passed
// over for the next that has the characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "font_finder.h"
#include "font_plan.h"

namespace {

using text2pdf::FontFinder;
using text2pdf::FontPlan;
using text2pdf::FontRound;
using text2pdf::GlyphChoice;

// A document's side of adding fonts: keeps their bytes, numbers them from 2, and refuses
// the ones it is told to.
struct FakeDocument {
  std::map<int32_t, std::string> fonts;
  int refuse = 0;       // refuse this many fonts first
  int32_t failWith = 0; // nonzero: fail every addition with this
  FontPlan::AddFont Adder() {
    return [this](const unsigned char *bytes, size_t length) -> int32_t {
      if (failWith != 0) return failWith;
      if (refuse > 0) {
        refuse--;
        refused.emplace_back(reinterpret_cast<const char *>(bytes), length);
        return FontPlan::kRefused;
      }
      const int32_t number = static_cast<int32_t>(fonts.size()) + 2;
      fonts[number].assign(reinterpret_cast<const char *>(bytes), length);
      return number;
    };
  }
  std::vector<std::string> refused;
};

// The glyph that an added font's own character map gives a character, and its advance in
// thousandths of an em, as FreeType reads them.
struct Read {
  unsigned glyph = 0;
  long advance = -1;
};
Read ReadBack(const std::string &font, char32_t character) {
  Read r;
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return r;
  FT_Face face;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(font.data()),
                         static_cast<FT_Long>(font.size()), 0, &face) == 0) {
    r.glyph = FT_Get_Char_Index(face, character);
    if (r.glyph != 0 && FT_Load_Glyph(face, r.glyph, FT_LOAD_NO_SCALE) == 0)
      r.advance = face->glyph->metrics.horiAdvance * 1000 / face->units_per_EM;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return r;
}

// Checks that the character is drawn with its own glyph (or, replaced, U+FFFD's) of the
// font added for it.
void ExpectDrawn(const FakeDocument &doc, const FontPlan &plan, char32_t c) {
  const GlyphChoice &choice = plan.Choice(c);
  ASSERT_TRUE(doc.fonts.count(choice.font)) << std::hex << static_cast<unsigned>(c);
  const Read r = ReadBack(doc.fonts.at(choice.font), choice.replaced ? 0xFFFD : c);
  EXPECT_NE(r.glyph, 0u) << std::hex << static_cast<unsigned>(c);
  EXPECT_EQ(r.glyph, choice.glyph) << std::hex << static_cast<unsigned>(c);
  EXPECT_NEAR(r.advance, choice.width, 1) << std::hex << static_cast<unsigned>(c);
}

const char32_t kScripts[] = {0x0416, 0x03A9, 0x2502, 0x0142, 0x1EBF,
                             0x65E5, 0x3042, 0xAC00, 0x0301};

TEST(FontPlan, EachCharacterFromItsFont) {
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  FontPlan plan(finder);
  for (char32_t c : kScripts) plan.Note(c, 3);
  FakeDocument doc;
  int32_t failure = 0;
  ASSERT_TRUE(plan.Embed(doc.Adder(), &failure));
  // The monospace font for most; a CJK font for the ideograph, kana and Hangul; another
  // for the Vietnamese letter the monospace font lacks.
  EXPECT_GE(doc.fonts.size(), 2u);
  EXPECT_EQ(plan.FontsAdded(), static_cast<int>(doc.fonts.size()));
  for (char32_t c : kScripts) {
    EXPECT_FALSE(plan.Choice(c).replaced);
    ExpectDrawn(doc, plan, c);
  }
  EXPECT_EQ(plan.Choice(0x0416).font, plan.Choice(0x03A9).font);
  EXPECT_NE(plan.Choice(0x0416).font, plan.Choice(0x65E5).font);
  // The glyphs' own advances: 0.6 em (1233/2048) for the main font, an em for the
  // ideograph; in the subsets each is as wide as its cells, 0.6 em for one, 1.2 for two.
  // Marks keep their own.
  EXPECT_EQ(plan.Choice(0x0416).advance, 602);
  EXPECT_EQ(plan.Choice(0x65E5).advance, 1000);
  EXPECT_EQ(plan.Choice(0x0416).width, 600);
  EXPECT_EQ(plan.Choice(0x65E5).width, 1200);
  EXPECT_EQ(plan.Choice(0x0301).width, plan.Choice(0x0301).advance);
  EXPECT_EQ(plan.Missing(), 0u);
  EXPECT_TRUE(plan.Packages().empty());
  // A character never noted is Courier's '?'.
  EXPECT_EQ(plan.Choice(0x0418).font, 0);
}

TEST(FontPlan, CharactersNoFontHas) {
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  FontPlan plan(finder);
  plan.Note(0x0416);
  plan.Note(0x1FA70, 2); // an emoji no installed font has
  plan.Note(0x10FFFD);   // private use: no package is for it
  FakeDocument doc;
  int32_t failure = 0;
  ASSERT_TRUE(plan.Embed(doc.Adder(), &failure));
  EXPECT_TRUE(plan.Choice(0x1FA70).replaced);
  EXPECT_TRUE(plan.Choice(0x10FFFD).replaced);
  EXPECT_FALSE(plan.Choice(0x0416).replaced);
  ExpectDrawn(doc, plan, 0x1FA70);
  ExpectDrawn(doc, plan, 0x10FFFD);
  EXPECT_EQ(plan.Missing(), 3u);
  EXPECT_EQ(plan.Packages(), std::vector<std::string>{"fonts-symbola"});
}

TEST(FontPlan, RefusedFontPassedOver) {
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  FontPlan plan(finder);
  plan.Note(0x0416);
  FakeDocument doc;
  doc.refuse = 1;
  int32_t failure = 0;
  ASSERT_TRUE(plan.Embed(doc.Adder(), &failure));
  ASSERT_EQ(doc.refused.size(), 1u);
  ASSERT_EQ(doc.fonts.size(), 1u);
  EXPECT_NE(doc.fonts.begin()->second, doc.refused[0]) << "the refused font was added after all";
  EXPECT_FALSE(plan.Choice(0x0416).replaced);
  ExpectDrawn(doc, plan, 0x0416);
}

TEST(FontPlan, FailureStops) {
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  FontPlan plan(finder);
  plan.Note(0x0416);
  FakeDocument doc;
  doc.failWith = -1;
  int32_t failure = 0;
  EXPECT_FALSE(plan.Embed(doc.Adder(), &failure));
  EXPECT_EQ(failure, -1);
}

// A round made ahead (as on a thread while the text is laid out) of just the characters
// noted gives the document the same fonts, byte for byte, as a plan that makes its own;
// one made of fewer characters is not taken (every noted one is still drawn). And the characters a
// text may show from fonts are those Windows-1252 lacks that take cells or are marks, each once,
// sorted.
TEST(FontPlan, RoundMadeAheadTakenOnlyForTheCharactersNoted) {
  const std::string text = "Жи日本 A\xC3\xA9 \xE2\x80\x8B\x01 e\xCC\x81\xF0\x9F\xA9\xB0"
                           "\xC3 \xED\xA0\x80 \xF8\x88\x80\x80\x80 Жи";
  const std::vector<char32_t> characters = text2pdf::CharactersForFonts(text);
  EXPECT_EQ(characters, (std::vector<char32_t>{0x0301, 0x0416, 0x0438, 0x65E5, 0x672C, 0x1FA70}));

  const auto embed = [&](FontRound *ahead, const std::vector<char32_t> &noted) {
    FontFinder finder;
    EXPECT_TRUE(finder.Open("monospace"));
    FontPlan plan(finder);
    for (char32_t c : noted) plan.Note(c);
    FakeDocument doc;
    int32_t failure = 0;
    EXPECT_TRUE(plan.Embed(doc.Adder(), &failure, ahead));
    for (char32_t c : noted) ExpectDrawn(doc, plan, c);
    return doc.fonts;
  };
  const std::map<int32_t, std::string> own = embed(nullptr, characters);
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  text2pdf::FontRound round = text2pdf::MakeRound(finder, characters);
  EXPECT_EQ(round.characters, characters);
  EXPECT_EQ(embed(&round, characters), own);
  // Made for fewer characters than noted: the plan makes its own, with all of them.
  text2pdf::FontRound fewer =
      text2pdf::MakeRound(finder, std::vector<char32_t>(characters.begin() + 1, characters.end()));
  EXPECT_EQ(embed(&fewer, characters), own);
}

} // namespace

// Page lines cut into Courier pieces and glyph runs, with the system's fonts: where each
// glyph's origin goes so that it sits in its cells, which glyphs share a run, and where
// marks go over their cells. Lengths are thousandths of the font size; a cell is 600.
#include <gtest/gtest.h>

#include <string>

#include "font_finder.h"
#include "font_plan.h"
#include "line_pieces.h"
#include "pipeline.h"

namespace {

using text2pdf::FontPlan;
using text2pdf::LinePieces;

// The input's first page line laid out with the grid, its characters embedded (numbered
// from 2, nothing kept), then cut.
class Cut {
public:
  explicit Cut(const std::string &input) {
    text2pdf::LayoutSettings s;
    s.unicode = true;
    layout_ = text2pdf::LayOut(input, s);
    EXPECT_TRUE(finder_.Open("monospace"));
    plan_.Note(layout_);
    int32_t next = 2, failure = 0;
    EXPECT_TRUE(plan_.Embed([&](const unsigned char *, size_t) { return next++; }, &failure));
    text2pdf::CutLine(layout_, layout_.lines[0], plan_, &pieces_);
  }
  const LinePieces &pieces() const { return pieces_; }
  const FontPlan &plan() const { return plan_; }

private:
  text2pdf::Layout layout_;
  text2pdf::FontFinder finder_;
  FontPlan plan_{finder_};
  LinePieces pieces_;
};

TEST(LinePieces, LatinLineIsOneCourierPiece) {
  const Cut cut("Hello, world");
  ASSERT_EQ(cut.pieces().courier.size(), 1u);
  EXPECT_EQ(cut.pieces().courier[0].column, 0u);
  EXPECT_EQ(cut.pieces().courier[0].codes, "Hello, world");
  EXPECT_TRUE(cut.pieces().runs.empty());
}

TEST(LinePieces, GlyphsAtTheirCells) {
  const Cut cut("ab Жи 日本x");
  const LinePieces &p = cut.pieces();
  ASSERT_EQ(p.courier.size(), 2u);
  EXPECT_EQ(p.courier[0].codes, "ab ");
  EXPECT_EQ(p.courier[1].column, 10u);
  EXPECT_EQ(p.courier[1].codes, "x");
  ASSERT_EQ(p.runs.size(), 2u);
  // Ж and и: the monospaced font's 602-wide glyphs, one run, one cell each, from the
  // run's first cell; in the subset 600 wide, so no spacing is added. The space after
  // them is that font's, in their run.
  EXPECT_EQ(p.runs[0].column, 3u);
  EXPECT_EQ(p.runs[0].cells, 3u);
  EXPECT_EQ(p.runs[0].glyphs.size(), 3u);
  EXPECT_EQ(p.runs[0].x, 3 * 600);
  EXPECT_EQ(p.runs[0].spacing, 0);
  EXPECT_EQ(p.runs[0].text, "Жи ");
  // 日本: em-wide glyphs of the CJK font, two cells each, 1.2 em wide in the subset: from
  // the left edge of their cells, so that their boxes are the cells and end at column 10,
  // not a point into it.
  EXPECT_EQ(p.runs[1].column, 6u);
  EXPECT_EQ(p.runs[1].cells, 4u);
  EXPECT_EQ(p.runs[1].x, 6 * 600);
  EXPECT_EQ(p.runs[1].spacing, 0);
  EXPECT_EQ(p.runs[1].text, "日本");
  EXPECT_NE(p.runs[0].font, p.runs[1].font);
}

TEST(LinePieces, SpacesJoinTheRunOfTheirFont) {
  // Words of one font and the spaces between them are one run; a space before Latin text
  // ends up in the run too, and the Latin text is Courier's.
  const Cut cut("日本 語  テ x");
  const LinePieces &p = cut.pieces();
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].text, "日本 語  テ ");
  EXPECT_EQ(p.runs[0].cells, 12u);
  ASSERT_EQ(p.courier.size(), 1u);
  EXPECT_EQ(p.courier[0].column, 12u);
  EXPECT_EQ(p.courier[0].codes, "x");
}

TEST(LinePieces, LongRunIsWhole) {
  // Glyphs are added to a run many at a time: a run longer than that is still one.
  std::string words;
  for (int i = 0; i < 20; i++) words += "жиз "; // the whole line of 80 cells
  const Cut cut(words);
  const LinePieces &p = cut.pieces();
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].text, words);
  EXPECT_EQ(p.runs[0].glyphs.size(), 80u);
  EXPECT_EQ(p.runs[0].cells, 80u);
  EXPECT_EQ(p.runs[0].advance, 80 * 600);
}

TEST(LinePieces, MarksOverTheirCells) {
  // q with an acute (nothing composes them) in Courier, then a wide ideograph with one and
  // two Cyrillic letters, the first with a stress mark.
  const Cut cut("q\xCC\x81日\xCC\x81е\xCC\x81ж");
  const std::vector<text2pdf::GlyphRun> &runs = cut.pieces().runs;
  const text2pdf::GlyphChoice &acute = cut.plan().Choice(0x0301);
  ASSERT_GT(acute.advance, 0); // the monospaced font's marks take a cell of their own
  // In order: the mark over q, 日, its mark, е, its mark, ж.
  ASSERT_EQ(runs.size(), 6u);
  for (size_t i : {0u, 2u, 4u}) {
    EXPECT_TRUE(runs[i].mark) << i;
    EXPECT_EQ(runs[i].text, "\xCC\x81") << i;
  }
  EXPECT_EQ(runs[0].x, (600 - acute.advance) / 2);
  EXPECT_EQ(runs[0].column, 0u);
  EXPECT_EQ(runs[1].text, "日");
  EXPECT_EQ(runs[2].x, 600 + (1200 - acute.advance) / 2);
  EXPECT_EQ(runs[3].text, "е");
  EXPECT_EQ(runs[4].x, 3 * 600 + (600 - acute.advance) / 2);
  EXPECT_EQ(runs[5].text, "ж");
  EXPECT_FALSE(runs[5].mark);
  // A character with a mark over it is a piece or run of its own (е does not share ж's
  // run), which tells what its cell holds; the others tell nothing. Each run advances by
  // its cells, a mark by its own advance.
  const std::vector<text2pdf::CourierPiece> &courier = cut.pieces().courier;
  ASSERT_EQ(courier.size(), 1u);
  EXPECT_EQ(courier[0].codes, "q");
  EXPECT_EQ(courier[0].cluster, U"q\u0301");
  EXPECT_EQ(runs[1].cluster, U"日\u0301");
  EXPECT_EQ(runs[3].cluster, U"е\u0301");
  EXPECT_TRUE(runs[5].cluster.empty());
  EXPECT_TRUE(runs[0].cluster.empty());
  EXPECT_EQ(runs[1].advance, 1200);
  EXPECT_EQ(runs[3].advance, 600);
  EXPECT_EQ(runs[5].advance, 600);
  EXPECT_EQ(runs[0].advance, acute.width);
}

TEST(LinePieces, ReplacementForCharactersNoFontHas) {
  const Cut cut("a\xF0\x9F\xA9\xB0"
                "b"); // U+1FA70, in no installed font
  const LinePieces &p = cut.pieces();
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].text, "\xEF\xBF\xBD");
  EXPECT_EQ(p.runs[0].cells, 2u); // an emoji is wide
  EXPECT_EQ(cut.plan().Missing(), 1u);
}

} // namespace

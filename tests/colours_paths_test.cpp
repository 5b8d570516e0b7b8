// colours_paths_test.cpp - palette and RGB colours, the path operators, circles and the
// switches between text and path mode.
#include "support/document_view.h"
#include "support/open_document.h"
#include "velk.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace velk::test;

namespace {

// Makes drawing calls on a newly started page and compares the exact text that they append, along
// with their result, the page's recorded palette index and the document's mode. The fixture holds
// the document, and the parameterised suites derive from it, so each case begins with an idle page
// on which no colour is recorded. AppendedBy isolates the output of the calls in its lambda, which
// keeps earlier output out of the expected strings. Within a test the mode and index carry over
// from call to call, so steps cannot be reordered freely.
class OnePage : public ::testing::Test {
protected:
  // A fatal failure here makes googletest skip the test body, so the tests can use the page
  // without checking for it again.
  void SetUp() override { ASSERT_NE(VELK_StartPage(doc), nullptr); }
  // Looks the page up at each call, so after a second VELK_StartPage in the same test it gives the
  // new page.
  VELK_DocObject *Contents() const { return doc->currentContents; }
  // googletest builds a new fixture object for each test, so no mode or palette index reaches the
  // next case.
  OpenDocument doc;
};

class Palette : public OnePage, public ::testing::WithParamInterface<int32_t> {};

// Entries 0 to 7 are the corners of the colour cube at full strength, red in bit 2 of the
// index, green in bit 1 and blue in bit 0; entries 8 to 14 are those of 1 to 7 at half
// strength.
TEST_P(Palette, EntrySetsItsColour) {
  const int32_t index = GetParam();
  Appended a = AppendedBy(doc, [&] { return VELK_EmitColor(doc, index); });
  EXPECT_EQ(a.result, 0);
  // Maps the half-strength entries back onto corners 1 to 7. Index 12, for example, gives corner
  // 5, binary 101, so red and blue are expected at 0.5 and green at 0.
  const int32_t corner = index < 8 ? index : index - 7;
  const double strength = index < 8 ? 1.0 : 0.5;
  // No entry has a component of -1, so a value that was not scanned cannot pass for a real 0.
  double r = -1, g = -1, b = -1;
  int end = 0;
  // %n stores how many characters were read and is not counted in the 3. It is reached only if
  // "rg" matched; otherwise end stays 0 and the size comparison fails.
  ASSERT_EQ(std::sscanf(a.text.c_str(), "%lf %lf %lf rg %n", &r, &g, &b, &end), 3) << a.text;
  EXPECT_EQ(static_cast<size_t>(end), a.text.size()) << a.text;
  // The blank in the scan format also matches no blank at all, so the trailing separator needs its
  // own check.
  EXPECT_EQ(a.text.back(), ' ');
  // Exact comparison of doubles works here because 0, 0.5 and 1 have exact binary forms.
  EXPECT_EQ(r, (corner >> 2 & 1) * strength) << a.text;
  EXPECT_EQ(g, (corner >> 1 & 1) * strength) << a.text;
  EXPECT_EQ(b, (corner & 1) * strength) << a.text;
  // The two layouts of the entries' numbers.
  if (index == 0) {
    EXPECT_EQ(a.text, "0 0 0 rg ");
  } else if (index == 8) {
    EXPECT_EQ(a.text, "0   0   0.5 rg ");
  }
  EXPECT_EQ(Contents()->paletteIndex, index);
  EXPECT_EQ(doc->mode, MODE_IDLE);
}

// Range leaves out its upper bound, so this covers entries 0 to 14.
INSTANTIATE_TEST_SUITE_P(AllEntries, Palette, ::testing::Range(0, 15));

// The steps form one sequence on one page: what each appends depends on the index that the step
// before recorded, so a row cannot be moved or removed alone.
TEST_F(OnePage, PaletteRepeatsAndOutOfRangeIndexesAppendNothing) {
  const struct {
    int32_t index;
    const char *appended;
  } steps[] = {
      {-1, ""},           // the index a new page records
      {4, "1.0 0 0 rg "}, // first use
      {4, ""},            // repeat
      {15, ""},           // out of range, recorded
      {15, ""},           //
      {0, "0 0 0 rg "},   // differs from the recorded 15
      {INT_MIN, ""},      //
      {4, "1.0 0 0 rg "}, //
      {-1, ""},           //
      {4, "1.0 0 0 rg "}, //
      {INT_MAX, ""},      //
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.index);
    Appended a = AppendedBy(doc, [&] { return VELK_EmitColor(doc, step.index); });
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, step.appended);
    // The index is recorded even when nothing is appended. That is why 4 is written out again
    // after INT_MIN, -1 or 15, although the last colour written may have been the same.
    EXPECT_EQ(Contents()->paletteIndex, step.index);
  }
}

TEST_F(OnePage, OutOfRangeIndexStillAppendsTheEmptyText) {
  ASSERT_EQ(VELK_EmitColor(doc, 15), 0);
  ASSERT_NE(Contents()->text, nullptr);
  EXPECT_STREQ(Contents()->text, "");
}

TEST_F(OnePage, RgbColoursLeaveThePaletteIndexAndEachPageStartsAfresh) {
  ASSERT_EQ(VELK_EmitColor(doc, 4), 0);
  ASSERT_EQ(VELK_EmitColorRGB(doc, 0, 0, 255), 0);
  ASSERT_EQ(VELK_EmitStrokeColorRGB(doc, 0, 0, 255), 0);
  EXPECT_EQ(Contents()->paletteIndex, 4);
  // The comparison is with the last palette index, not the last colour: 4 still counts as a repeat
  // after the RGB calls and appends nothing.
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitColor(doc, 4); }).text, "");
  // Text and paths on the page keep the recorded index too.
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  ASSERT_EQ(VELK_EmitLineTo(doc, 1, 1), 0);
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitColor(doc, 4); }).text, "");

  ASSERT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(Contents()->paletteIndex, -1);
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitColor(doc, 4); }).text, "1.0 0 0 rg ");
}

TEST_F(OnePage, ColoursKeepTheModeTheyFind) {
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitColor(doc, 2); }).text, "0 1.0 0 rg ");
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitColorRGB(doc, 0, 0, 0); }).text,
            "\n0.000 0.000 0.000 rg ");
  EXPECT_EQ(doc->mode, MODE_TEXT);
  // The run goes on in the same text object.
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitText(doc, "b", 1); }).text, "(b) Tj\n");
  // Leaves the text object, so that the remaining colour calls are tried in path mode.
  ASSERT_EQ(VELK_EmitMoveTo(doc, 0, 0), 0);
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitStrokeColorRGB(doc, 255, 0, 0); }).text,
            "\n1.000 0.000 0.000 RG ");
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitColor(doc, 3); }).text, "0 1.0 1.0 rg ");
  EXPECT_EQ(doc->mode, MODE_PATH);
}

// One RGB call and its exact output. The components may lie outside 0 to 255, since the calls
// divide by 255 without clamping: 300 gives 1.176 and -5 gives -0.020.
struct RgbCase {
  // Chooses the stroking call, which writes RG, over the filling call, which writes rg.
  bool stroke;
  int32_t red, green, blue;
  const char *appended;
};

// Test names and failures show the case as a call would be written, not as raw bytes.
void PrintTo(const RgbCase &c, std::ostream *out) {
  *out << (c.stroke ? "stroke " : "fill ") << c.red << " " << c.green << " " << c.blue;
}

class RgbColour : public OnePage, public ::testing::WithParamInterface<RgbCase> {};

TEST_P(RgbColour, ThreeDecimals) {
  const RgbCase &c = GetParam();
  Appended a = AppendedBy(doc, [&] {
    return c.stroke ? VELK_EmitStrokeColorRGB(doc, c.red, c.green, c.blue)
                    : VELK_EmitColorRGB(doc, c.red, c.green, c.blue);
  });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, c.appended);
  EXPECT_EQ(Contents()->paletteIndex, -1);
  EXPECT_EQ(doc->mode, MODE_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Components, RgbColour,
                         ::testing::Values(RgbCase{false, 255, 128, 0, "\n1.000 0.502 0.000 rg "},
                                           RgbCase{true, 300, -5, 0, "\n1.176 -0.020 0.000 RG "},
                                           RgbCase{false, 1, 2, 3, "\n0.004 0.008 0.012 rg "},
                                           RgbCase{true, 0, 0, 0, "\n0.000 0.000 0.000 RG "},
                                           RgbCase{false, INT_MAX, INT_MIN, -1,
                                                   "\n8421504.498 -8421504.502 -0.004 rg "}));

// Each component from -300 to 600 is what the C library's "%.3f" makes of it / 255.0.
TEST_F(OnePage, RgbComponentsMatchPrintf) {
  // The three positions get different series, so a mixed-up order shows: the first round passes
  // -300, -299 and 900, the last 600, 601 and 0.
  for (int32_t v = -300; v <= 600; ++v) {
    char expected[100];
    std::snprintf(expected, sizeof expected, "\n%.3f %.3f %.3f rg ", v / 255.0, (v + 1) / 255.0,
                  (600 - v) / 255.0);
    Appended a = AppendedBy(doc, [&] { return VELK_EmitColorRGB(doc, v, v + 1, 600 - v); });
    // Stops at the first mismatch, which would otherwise be repeated for up to 901 values.
    ASSERT_EQ(a.text, expected) << v;
  }
}

struct PathCase {
  const char *name;
  // Takes the document as an argument because the cases are built before a fixture, and so its
  // document, exists.
  std::function<int32_t(VELK_Document *)> call;
  const char *appended;
};

// googletest finds this overload through the argument's namespace, so it must stay in the same one
// as PathCase.
void PrintTo(const PathCase &c, std::ostream *out) {
  *out << c.name;
}

class PathOperator : public OnePage, public ::testing::WithParamInterface<PathCase> {};

// From each mode: the text closes an open text object first, and the page is in path
// mode after it.
TEST_P(PathOperator, FromEveryMode) {
  const PathCase &c = GetParam();
  Appended a = AppendedBy(doc, [&] { return c.call(doc); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, c.appended);
  EXPECT_EQ(doc->mode, MODE_PATH);

  // The second call starts in path mode, where no text object is open, so the output must be the
  // same without an ET.
  a = AppendedBy(doc, [&] { return c.call(doc); });
  EXPECT_EQ(a.text, c.appended);
  EXPECT_EQ(doc->mode, MODE_PATH);

  // The box takes the page out of path mode. Without it the VELK_EmitText below would return -1
  // and no text object would be open for the operator to close.
  ASSERT_EQ(VELK_EmitTextBox(doc, 0, 0, "reset"), 0);
  ASSERT_EQ(VELK_EmitText(doc, "t", 1), 0);
  a = AppendedBy(doc, [&] { return c.call(doc); });
  EXPECT_EQ(a.text, std::string("ET\n") + c.appended);
  EXPECT_EQ(doc->mode, MODE_PATH);
  EXPECT_EQ(VELK_EmitText(doc, "t", 1), -1);
}

// The names become test names, so they must be unique and hold only letters, digits or
// underscores. In the Circle case 50 * 0.552284749 is 27.6, cut to 27, which puts the control
// points at 100 + 27 = 127 and 100 - 27 = 73.
INSTANTIATE_TEST_SUITE_P(
    Operators, PathOperator,
    ::testing::Values(
        PathCase{"MoveTo", [](VELK_Document *d) { return VELK_EmitMoveTo(d, 0, 0); }, "\n0 0 m "},
        PathCase{"LineTo", [](VELK_Document *d) { return VELK_EmitLineTo(d, 100, 100); },
                 "\n100 100 l "},
        PathCase{"LineToExtremes",
                 [](VELK_Document *d) { return VELK_EmitLineTo(d, INT_MIN, INT_MAX); },
                 "\n-2147483648 2147483647 l "},
        PathCase{"LineEnd", [](VELK_Document *d) { return VELK_EmitLineEnd(d); }, "\nS "},
        PathCase{"Rect", [](VELK_Document *d) { return VELK_EmitRect(d, 10, 20, 30, 40); },
                 "\n10 20 30 40 re S "},
        PathCase{"RectNegative", [](VELK_Document *d) { return VELK_EmitRect(d, -1, -2, -3, -4); },
                 "\n-1 -2 -3 -4 re S "},
        PathCase{"CurveTo", [](VELK_Document *d) { return VELK_EmitCurveTo(d, 1, 2, 3, 4, 5, 6); },
                 "\n1 2 3 4 5 6 c S "},
        PathCase{"CurveToExtremes",
                 [](VELK_Document *d) {
                   // Alternating the extremes shows an x written in the place of a y, as well as
                   // any narrowing of the 32-bit values.
                   return VELK_EmitCurveTo(d, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX);
                 },
                 "\n-2147483648 2147483647 -2147483648 2147483647 -2147483648 2147483647 c S "},
        PathCase{"LineWidth", [](VELK_Document *d) { return VELK_EmitLineWidth(d, 2); }, "\n2 w "},
        PathCase{"LineWidthNegative", [](VELK_Document *d) { return VELK_EmitLineWidth(d, -9); },
                 "\n-9 w "},
        PathCase{"Circle", [](VELK_Document *d) { return VELK_EmitCircle(d, 100, 100, 50); },
                 "\n150 100 m \n150 127 127 150 100 150 c \n73 150 50 127 50 100 c "
                 "\n50 73 73 50 100 50 c \n127 50 150 73 150 100 c S "}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

TEST_F(OnePage, LinesInsideATextObject) {
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  Appended a = AppendedBy(doc, [&] {
    int32_t r = VELK_EmitMoveTo(doc, 0, 0);
    // The results are combined with OR, so the total is 0 only if all three calls returned 0. Only
    // the first call finds an open text object, hence the single ET in the expected text.
    r |= VELK_EmitLineTo(doc, 100, 100);
    return r | VELK_EmitLineEnd(doc);
  });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "ET\n\n0 0 m \n100 100 l \nS ");
  // After a path operator the end of the page has nothing to close.
  a = AppendedBy(doc, [&] { return VELK_EndPage(doc); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "");
  // Ending the page does not lift the refusal: both calls still return -3, which the C test knows
  // as VELK_ERR_MODE for VELK_Compress.
  EXPECT_EQ(VELK_NewLine(doc), -3);
  EXPECT_EQ(VELK_Compress(doc, 0), -3);
}

// Circles: k = radius * 0.552284749 truncated toward zero; every sum wraps as 32-bit
// whole numbers do.
struct CircleCase {
  const char *name;
  int32_t x, y, r;
  const char *appended;
};

void PrintTo(const CircleCase &c, std::ostream *out) {
  *out << c.name << " (" << c.x << ", " << c.y << ", " << c.r << ")";
}

class Circle : public OnePage, public ::testing::WithParamInterface<CircleCase> {};

// The path starts at (x + r, y), and its arcs end at (x, y + r), (x - r, y), (x, y - r) and the
// start again. One S after the last arc strokes the whole outline.
TEST_P(Circle, FourArcs) {
  const CircleCase &c = GetParam();
  Appended a = AppendedBy(doc, [&] { return VELK_EmitCircle(doc, c.x, c.y, c.r); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, c.appended);
}

// Radius 1 gives k = 0, so the control points fall on the arc ends and the outline is a diamond.
// Radius -10 gives -5, where rounding down would give -6. In CornerOfTheRange k is 55, and INT_MAX
// + 55 wraps to -2147483594. For INT_MIN as radius, 0 - r wraps back to INT_MIN, so the left and
// right points coincide.
INSTANTIATE_TEST_SUITE_P(
    Radii, Circle,
    ::testing::Values(
        CircleCase{"RadiusOneGivesKZero", 0, 0, 1,
                   "\n1 0 m \n1 0 0 1 0 1 c \n0 1 -1 0 -1 0 c \n-1 0 0 -1 0 -1 c "
                   "\n0 -1 1 0 1 0 c S "},
        CircleCase{"RadiusHundredGivesK55", 0, 0, 100,
                   "\n100 0 m \n100 55 55 100 0 100 c \n-55 100 -100 55 -100 0 c "
                   "\n-100 -55 -55 -100 0 -100 c \n55 -100 100 -55 100 0 c S "},
        CircleCase{"NegativeRadiusTruncatesTowardZero", 0, 0, -10,
                   "\n-10 0 m \n-10 -5 -5 -10 0 -10 c \n5 -10 10 -5 10 0 c "
                   "\n10 5 5 10 0 10 c \n-5 10 -10 5 -10 0 c S "},
        CircleCase{"RadiusZero", 7, 8, 0,
                   "\n7 8 m \n7 8 7 8 7 8 c \n7 8 7 8 7 8 c \n7 8 7 8 7 8 c \n7 8 7 8 7 8 c S "},
        CircleCase{"SumsWrapAtTheTop", INT_MAX, 0, 1,
                   "\n-2147483648 0 m \n-2147483648 0 2147483647 1 2147483647 1 c "
                   "\n2147483647 1 2147483646 0 2147483646 0 c "
                   "\n2147483646 0 2147483647 -1 2147483647 -1 c "
                   "\n2147483647 -1 -2147483648 0 -2147483648 0 c S "},
        CircleCase{"LargestRadius", 0, 0, INT_MAX,
                   "\n2147483647 0 m \n2147483647 1186022466 1186022466 2147483647 0 2147483647 c "
                   "\n-1186022466 2147483647 -2147483647 1186022466 -2147483647 0 c "
                   "\n-2147483647 -1186022466 -1186022466 -2147483647 0 -2147483647 c "
                   "\n1186022466 -2147483647 2147483647 -1186022466 2147483647 0 c S "},
        CircleCase{"SmallestRadius", 0, 0, INT_MIN,
                   "\n-2147483648 0 m "
                   "\n-2147483648 -1186022467 -1186022467 -2147483648 0 -2147483648 c "
                   "\n1186022467 -2147483648 -2147483648 -1186022467 -2147483648 0 c "
                   "\n-2147483648 1186022467 1186022467 -2147483648 0 -2147483648 c "
                   "\n-1186022467 -2147483648 -2147483648 1186022467 -2147483648 0 c S "},
        CircleCase{"CornerOfTheRange", INT_MIN, INT_MAX, 100,
                   "\n-2147483548 2147483647 m "
                   "\n-2147483548 -2147483594 -2147483593 -2147483549 -2147483648 -2147483549 c "
                   "\n2147483593 -2147483549 2147483548 -2147483594 2147483548 2147483647 c "
                   "\n2147483548 2147483592 2147483593 2147483547 -2147483648 2147483547 c "
                   "\n-2147483593 2147483547 -2147483548 2147483592 -2147483548 2147483647 c S "}),
    [](const ::testing::TestParamInfo<CircleCase> &info) { return info.param.name; });

TEST_F(OnePage, LineWidthShutsOutText) {
  // Setting a width draws nothing, yet it puts the page in path mode as the drawing operators do.
  EXPECT_EQ(AppendedBy(doc, [&] { return VELK_EmitLineWidth(doc, 2); }).text, "\n2 w ");
  EXPECT_EQ(doc->mode, MODE_PATH);
  Appended a = AppendedBy(doc, [&] { return VELK_EmitText(doc, "x", 1); });
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.text, "");
  // Only a new object, in practice a new page, or a text box leaves path mode.
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(doc->mode, MODE_IDLE);
  EXPECT_EQ(VELK_EmitText(doc, "x", 1), 0);
}

} // namespace

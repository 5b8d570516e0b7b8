// pages_text_test.cpp - pages, font settings, text objects, text runs with their escapes,
// tabs and 80-column wrap, and text boxes with their rotation matrix.
#include "support/document_view.h"
#include "support/fault_seams.h"
#include "support/open_document.h"
#include "velk.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace velk::test;

namespace {

// What the library writes when it opens a text object on a page with the font left alone, so size
// 12 is the size of a new document. Most expectations below are this header followed by runs. TD
// also sets the leading that T* uses, which is why the -12.0 matters beyond the first line. Tests
// that change the font size spell out a header of their own.
const std::string kHeader = "BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\n";

std::string Repeat(const std::string &piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Takes text that is already escaped and adds no escapes, so a case states the exact bytes it
// expects: an input of "(" is expected as TjRun("\\(").
std::string TjRun(const std::string &escaped) {
  return "(" + escaped + ") Tj\n";
}

// Passes the length on its own, so a zero byte inside the string reaches the library as text and
// does not end it.
int32_t Emit(VELK_Document *doc, const std::string &bytes) {
  return VELK_EmitText(doc, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A document with its first page started.
class OnePage : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the current
  // contents without checking it.
  void SetUp() override { ASSERT_NE(VELK_StartPage(doc), nullptr); }
  // Read anew at each use because it follows the current page. A test that needs an earlier page's
  // contents keeps the pointer before it starts the next page.
  VELK_DocObject *Contents() const { return doc->currentContents; }
  OpenDocument doc;
};

TEST_F(OnePage, FirstTextOpensATextObject) {
  Appended a = AppendedBy(doc, [&] { return VELK_EmitText(doc, "Hello", 5); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, kHeader + "(Hello) Tj\n");
  EXPECT_EQ(doc->mode, MODE_TEXT);
  EXPECT_EQ(Contents()->column, 5);
  // The next run goes into the same text object.
  a = AppendedBy(doc, [&] { return VELK_EmitText(doc, " you", 4); });
  // No header this time: the first call left the document in MODE_TEXT, so only the run is added,
  // and the column goes on from 5 to 9.
  EXPECT_EQ(a.text, "( you) Tj\n");
  EXPECT_EQ(Contents()->column, 9);
}

struct RunCase {
  const char *name;
  // A string with its own length, because one case holds a zero byte and has to be built with an
  // explicit count.
  std::string bytes;
  std::string appended; // after the text object header
  // Counts columns on the page, not bytes of input or output. For "a\tb(c)" the column goes 1
  // after a, 4 after the tab's 3 blanks, 5 after b, then 6, 7 and 8, an escaped parenthesis being
  // one column.
  int32_t column;
};

// Test names and failures show each case by its name or values, not as raw bytes.
void PrintTo(const RunCase &c, std::ostream *out) {
  *out << c.name;
}

// Takes the parameter through WithParamInterface because OnePage already derives from
// ::testing::Test, and TestWithParam would bring in that base a second time.
class TextRuns : public OnePage, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TextRuns, OnAFreshPage) {
  const RunCase &c = GetParam();
  Appended a = AppendedBy(doc, [&] { return Emit(doc, c.bytes); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, kHeader + c.appended);
  EXPECT_EQ(Contents()->column, c.column);
  EXPECT_EQ(doc->mode, MODE_TEXT);
}

// Exactly one full line: it fits without a break, and one more byte after it wraps.
const std::string x80 = Repeat("x", 80);

// A break is written just when a byte follows a full line, so 80 and 160 bytes end at column 80
// with no T* after them. Escapes lengthen the output but not the line: 80 parentheses take 160
// bytes and 80 zero bytes take 320, and both stay in one run until the 81st byte. Twenty tabs of 4
// blanks fill a line and the 21st wraps before it is expanded. A tab at column 79 gives 4 - 79 % 4
// = 1 blank, so the q after it wraps.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRuns,
    ::testing::Values(
        RunCase{"Empty", "", "() Tj\n", 0},
        RunCase{"TabAndEscapes", "a\tb(c)", "(a   b\\(c\\)) Tj\n", 8},
        RunCase{"Backslash", "\\", "(\\\\) Tj\n", 1},
        RunCase{"TabsFromColumnZero", "\t\tz", TjRun(Repeat(" ", 8) + "z"), 9},
        RunCase{"LineEndsAndHighBytesAsTheyAre", "\xe9\n\r\x7f\xff", "(\xe9\n\r\x7f\xff) Tj\n", 5},
        RunCase{"ZeroByteIsOctal", std::string("a\0b", 3), "(a\\000b) Tj\n", 3},
        RunCase{"EightyFiveWrapOnce", Repeat("x", 85), TjRun(x80) + "T*\n" + TjRun("xxxxx"), 5},
        RunCase{"EightyEndWithoutBreak", x80, TjRun(x80), 80},
        RunCase{"OneSixtyWrapOnce", Repeat("x", 160), TjRun(x80) + "T*\n" + TjRun(x80), 80},
        RunCase{"EightyParenthesesMakeOneLongRun", Repeat("(", 80), TjRun(Repeat("\\(", 80)), 80},
        RunCase{"EightyOneParentheses", Repeat(")", 81),
                TjRun(Repeat("\\)", 80)) + "T*\n" + TjRun("\\)"), 1},
        RunCase{"EightyZeroBytesFitOneRun", std::string(81, '\0'),
                TjRun(Repeat("\\000", 80)) + "T*\n" + TjRun("\\000"), 1},
        RunCase{"TwentyOneTabs", Repeat("\t", 21), TjRun(Repeat(" ", 80)) + "T*\n" + TjRun("    "),
                4},
        RunCase{"TabAfterSeventyNine", Repeat("x", 79) + "\tq",
                TjRun(Repeat("x", 79) + " ") + "T*\n" + TjRun("q"), 1}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

struct TabCase {
  int column;
  // Distance to the next multiple of 4, which is 4 - column % 4: 3 at column 77, and a full 4 at
  // column 76, which is already a multiple.
  int blanks;
};

void PrintTo(const TabCase &c, std::ostream *out) {
  *out << "tab at column " << c.column << ", " << c.blanks << " blanks";
}

class TabsNearTheEnd : public OnePage, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabsNearTheEnd, FillToEightyAndTheNextByteWraps) {
  const TabCase &c = GetParam();
  // Each x takes one column, so this puts the column at the case's value before the tab.
  ASSERT_EQ(Emit(doc, Repeat("x", c.column)), 0);
  Appended a = AppendedBy(doc, [&] { return Emit(doc, "\ty"); });
  EXPECT_EQ(a.result, 0);
  // Columns 76 to 79 all reach 80 with their tab, so the y goes to a new line. Columns 3 and 74
  // stop at 4 and 76, and the y stays in the same run.
  if (c.column + c.blanks == 80)
    EXPECT_EQ(a.text, TjRun(Repeat(" ", c.blanks)) + "T*\n" + TjRun("y"));
  else
    EXPECT_EQ(a.text, TjRun(Repeat(" ", c.blanks) + "y"));
  // After a wrap only the y is on the line. Otherwise it follows the blanks, as in 74 + 2 + 1 =
  // 77.
  EXPECT_EQ(Contents()->column, c.column + c.blanks == 80 ? 1 : c.column + c.blanks + 1);
}

INSTANTIATE_TEST_SUITE_P(Columns, TabsNearTheEnd,
                         ::testing::Values(TabCase{76, 4}, TabCase{77, 3}, TabCase{78, 2},
                                           TabCase{79, 1}, TabCase{3, 1}, TabCase{74, 2}));

TEST_F(OnePage, ALineFullAtTheEndOfACallWrapsAtTheStartOfTheNext) {
  ASSERT_EQ(Emit(doc, x80), 0);
  EXPECT_EQ(Contents()->column, 80);
  // An empty run does not wrap: the test comes before a byte.
  Appended a = AppendedBy(doc, [&] { return Emit(doc, ""); });
  EXPECT_EQ(a.text, "() Tj\n");
  EXPECT_EQ(Contents()->column, 80);
  a = AppendedBy(doc, [&] { return Emit(doc, "z"); });
  EXPECT_EQ(a.result, 0);
  // The run's opening parenthesis is out before the first byte is looked at, so the wrap closes a
  // run that is still empty. That is where the leading "() Tj" comes from.
  EXPECT_EQ(a.text, "() Tj\nT*\n(z) Tj\n");
  EXPECT_EQ(Contents()->column, 1);
}

TEST_F(OnePage, TheColumnCountsOnAcrossTextObjects) {
  ASSERT_EQ(Emit(doc, Repeat("x", 78)), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  // Opening a new text object does not reset the column, so this run wraps at once.
  Appended a = AppendedBy(doc, [&] { return Emit(doc, "abc"); });
  // The column is still 78 after the page end, so a and b fill 79 and 80, and c is the first byte
  // that finds the line full.
  EXPECT_EQ(a.text, kHeader + TjRun("ab") + "T*\n" + TjRun("c"));
  EXPECT_EQ(Contents()->column, 1);
}

TEST_F(OnePage, NullTextIsRefusedUnlessEmpty) {
  Appended a = AppendedBy(doc, [&] { return VELK_EmitText(doc, nullptr, 3); });
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(Contents()->text, nullptr); // not even a header
  EXPECT_EQ(doc->mode, MODE_IDLE);
  // A null pointer with length 0 counts as an empty run, and like any other run it opens the text
  // object.
  a = AppendedBy(doc, [&] { return VELK_EmitText(doc, nullptr, 0); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, kHeader + "() Tj\n");
  // Refused again with a text object open: nothing is appended and the object stays open.
  a = AppendedBy(doc, [&] { return VELK_EmitText(doc, nullptr, 1); });
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(doc->mode, MODE_TEXT);
}

TEST_F(OnePage, NewLineOpensATextObjectAndResetsTheColumn) {
  Appended a = AppendedBy(doc, [&] { return VELK_NewLine(doc); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, kHeader + "T*\n");
  EXPECT_EQ(doc->mode, MODE_TEXT);
  // Moves the column to 3, so that the reset by the next VELK_NewLine can be seen.
  ASSERT_EQ(Emit(doc, "abc"), 0);
  a = AppendedBy(doc, [&] { return VELK_NewLine(doc); });
  EXPECT_EQ(a.text, "T*\n");
  EXPECT_EQ(Contents()->column, 0);
}

TEST_F(OnePage, PathsShutOutTextUntilATextBox) {
  // A line puts the page into MODE_PATH. Text and line breaks are then refused with different
  // codes, -1 and -3, and neither adds a byte or leaves the mode.
  ASSERT_EQ(VELK_EmitLineTo(doc, 5, 5), 0);
  Appended a = AppendedBy(doc, [&] { return VELK_EmitText(doc, "x", 1); });
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.text, "");
  a = AppendedBy(doc, [&] { return VELK_NewLine(doc); });
  EXPECT_EQ(a.result, -3);
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(doc->mode, MODE_PATH);
  // An end of page leaves the path mode as it is.
  a = AppendedBy(doc, [&] { return VELK_EndPage(doc); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(doc->mode, MODE_PATH);

  // The box is accepted in path mode. Its output starts with the header and no ET, because no text
  // object was open to be closed, and it leaves the page idle, so plain text works again.
  a = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, 10, 20, "box"); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text,
            kHeader + "\n1.000000 0.000000 0.000000 1.000000 10 20 Tm\n" + TjRun("box") + "\nET\n");
  EXPECT_EQ(doc->mode, MODE_IDLE);
  // Text after the box starts a new text object at the top left again, counting on
  // from the box's last column.
  a = AppendedBy(doc, [&] { return Emit(doc, "x"); });
  EXPECT_EQ(a.text, kHeader + TjRun("x"));
  EXPECT_EQ(Contents()->column, 4);
}

TEST_F(OnePage, EndPageClosesAnOpenTextObjectOnce) {
  ASSERT_EQ(Emit(doc, "t"), 0);
  Appended a = AppendedBy(doc, [&] { return VELK_EndPage(doc); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "ET\n");
  EXPECT_EQ(doc->mode, MODE_IDLE);
  // With no text object open the call still succeeds but writes nothing, so ending a page twice
  // cannot leave a stray ET.
  a = AppendedBy(doc, [&] { return VELK_EndPage(doc); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "");
  // The page stays current after its end.
  VELK_DocObject *contents = Contents();
  EXPECT_EQ(Emit(doc, "u"), 0);
  EXPECT_EQ(Contents(), contents);
  EXPECT_EQ(Text(contents), kHeader + TjRun("t") + "ET\n" + kHeader + TjRun("u"));
}

TEST_F(OnePage, ANewPageLeavesTheOpenTextObjectOfTheLastOneAsItIs) {
  ASSERT_EQ(Emit(doc, "abc"), 0);
  VELK_DocObject *first = Contents();
  VELK_DocObject *second = VELK_StartPage(doc);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Text(first), kHeader + TjRun("abc"));
  // The mode goes back to idle although the first page's object never got its ET. Without that,
  // text on the new page would go out with no header.
  EXPECT_EQ(doc->mode, MODE_IDLE);
  // The column belongs to the contents object, so a new page starts at 0 whatever the last page
  // had reached.
  EXPECT_EQ(second->column, 0);
  EXPECT_EQ(AppendedBy(doc, [&] { return Emit(doc, "d"); }).text, kHeader + TjRun("d"));
}

struct FontCase {
  int32_t number, size;
  // What the document holds after the call. A refused size leaves the earlier one in place, while
  // the font number is 1 in every case.
  int32_t expectedNumber, expectedSize;
};

void PrintTo(const FontCase &c, std::ostream *out) {
  *out << "font " << c.number << " size " << c.size;
}

class FontSettings : public OnePage, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontSettings, OnlyFontOneAndSizesUpToSeventyTwo) {
  const FontCase &c = GetParam();
  // Sets a size that is not the default 12, so that a refused size shows up as 20 and cannot be
  // mistaken for a reset.
  ASSERT_EQ(VELK_SetFont(doc, 1, 20), 0);
  Appended a = AppendedBy(doc, [&] { return VELK_SetFont(doc, c.number, c.size); });
  // The result is 0 even when the number or size is not taken over, so only the stored fields tell
  // the cases apart.
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(doc->fontNumber, c.expectedNumber);
  EXPECT_EQ(doc->fontSize, c.expectedSize);
  // Only the Tf size follows the setting. The line step stays -12.0 at each size tried here.
  const std::string header =
      "BT\n1 0 0 1 50 760 Tm\n/F1 " + std::to_string(c.expectedSize) + " Tf\n0 -12.0 TD\n";
  EXPECT_EQ(AppendedBy(doc, [&] { return Emit(doc, "a"); }).text, header + TjRun("a"));
}

// Number and size are judged apart: font 2 is turned into font 1 but its size 10 is still taken.
// The accepted sizes are pinned at both ends, with 1 and 72 taken and 0 and 73 ignored.
INSTANTIATE_TEST_SUITE_P(Values, FontSettings,
                         ::testing::Values(FontCase{2, 10, 1, 10}, FontCase{1, 73, 1, 20},
                                           FontCase{0, 0, 1, 20}, FontCase{-1, -5, 1, 20},
                                           FontCase{1, 72, 1, 72}, FontCase{1, 1, 1, 1},
                                           FontCase{INT_MIN, INT_MAX, 1, 20}));

TEST_F(OnePage, AnOpenTextObjectKeepsItsFont) {
  ASSERT_EQ(Emit(doc, "a"), 0);
  Appended a = AppendedBy(doc, [&] { return VELK_SetFont(doc, 1, 30); });
  EXPECT_EQ(a.text, "");
  // Setting a font only stores it. The size reaches the page with the header of the next text
  // object, so this run still goes out in the old one.
  EXPECT_EQ(AppendedBy(doc, [&] { return Emit(doc, "b"); }).text, TjRun("b"));
  ASSERT_EQ(VELK_EndPage(doc), 0);
  EXPECT_EQ(AppendedBy(doc, [&] { return Emit(doc, "c"); }).text,
            "BT\n1 0 0 1 50 760 Tm\n/F1 30 Tf\n0 -12.0 TD\n" + TjRun("c"));
}

TEST_F(OnePage, AnglesOutsideZeroTo360AreIgnored) {
  // The cases share one document and their order matters: an ignored angle must show the last
  // accepted one. So 361 and -1 keep 45, INT_MIN keeps 360 and INT_MAX keeps 0. Both ends are
  // accepted, and 360 is stored as it is, not folded to 0.
  const struct {
    int32_t degrees, expected;
  } cases[] = {{45, 45}, {361, 45}, {-1, 45}, {360, 360}, {INT_MIN, 360}, {0, 0}, {INT_MAX, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.degrees);
    Appended a = AppendedBy(doc, [&] { return VELK_SetFontAngle(doc, c.degrees); });
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(doc->angle, c.expected);
  }
}

// Every operator on a page fails with -2 before the first page and changes nothing,
// whatever else is wrong with its arguments.
TEST(NoPage, EveryPageOperatorReturnsMinusTwo) {
  // Makes its own document because the OnePage fixture would already have started a page.
  OpenDocument doc;
  const struct {
    const char *name;
    std::function<int32_t(VELK_Document *)> call;
  } operators[] = {
      {"AppendData", [](VELK_Document *d) { return VELK_AppendData(d, "x"); }},
      {"EndPage", [](VELK_Document *d) { return VELK_EndPage(d); }},
      {"SetFont", [](VELK_Document *d) { return VELK_SetFont(d, 1, 10); }},
      {"SetFontAngle", [](VELK_Document *d) { return VELK_SetFontAngle(d, 30); }},
      {"NewLine", [](VELK_Document *d) { return VELK_NewLine(d); }},
      {"EmitText", [](VELK_Document *d) { return VELK_EmitText(d, "x", 1); }},
      {"EmitTextNull", [](VELK_Document *d) { return VELK_EmitText(d, nullptr, 1); }},
      {"EmitTextBox", [](VELK_Document *d) { return VELK_EmitTextBox(d, 1, 2, "x"); }},
      {"EmitTextBoxEmpty", [](VELK_Document *d) { return VELK_EmitTextBox(d, 1, 2, ""); }},
      {"EmitTextBoxNull", [](VELK_Document *d) { return VELK_EmitTextBox(d, 1, 2, nullptr); }},
      {"EmitColor", [](VELK_Document *d) { return VELK_EmitColor(d, 4); }},
      {"EmitColorRGB", [](VELK_Document *d) { return VELK_EmitColorRGB(d, 1, 2, 3); }},
      {"EmitStrokeColorRGB", [](VELK_Document *d) { return VELK_EmitStrokeColorRGB(d, 1, 2, 3); }},
      {"EmitMoveTo", [](VELK_Document *d) { return VELK_EmitMoveTo(d, 1, 2); }},
      {"EmitLineTo", [](VELK_Document *d) { return VELK_EmitLineTo(d, 1, 2); }},
      {"EmitLineEnd", [](VELK_Document *d) { return VELK_EmitLineEnd(d); }},
      {"EmitRect", [](VELK_Document *d) { return VELK_EmitRect(d, 1, 2, 3, 4); }},
      {"EmitCircle", [](VELK_Document *d) { return VELK_EmitCircle(d, 1, 2, 3); }},
      {"EmitCurveTo", [](VELK_Document *d) { return VELK_EmitCurveTo(d, 1, 2, 3, 4, 5, 6); }},
      {"EmitLineWidth", [](VELK_Document *d) { return VELK_EmitLineWidth(d, 2); }},
  };
  for (const auto &op : operators) {
    SCOPED_TRACE(op.name);
    // Taken anew for each operator, so a change is reported under the operator that made it. The
    // null and empty text entries also show that the page is checked before the arguments: they
    // give -2 here, where a started page gives -1 or -4.
    Snapshot before = Snapshot::Of(doc);
    EXPECT_EQ(op.call(doc), -2);
    EXPECT_TRUE(Snapshot::Of(doc) == before);
  }
}

// The positioning line of a text box at (100, 200): the matrix of a counter-clockwise
// rotation with six decimals, where the divisor 57.2958 shows at the larger angles.
struct AngleCase {
  int32_t angle;
  // The first four operands of Tm in order: cos, sin, -sin, cos.
  const char *values;
};

void PrintTo(const AngleCase &c, std::ostream *out) {
  *out << c.angle << " degrees";
}

class TextBoxMatrix : public OnePage, public ::testing::WithParamInterface<AngleCase> {};

TEST_P(TextBoxMatrix, PositioningLine) {
  ASSERT_EQ(VELK_SetFontAngle(doc, GetParam().angle), 0);
  Appended a = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, 100, 200, "A"); });
  EXPECT_EQ(a.result, 0);
  // Tm sets the text matrix outright, so the 50 760 position in the header has no effect on where
  // the box's text lands.
  EXPECT_EQ(a.text, kHeader + "\n" + GetParam().values + " 100 200 Tm\n" + TjRun("A") + "\nET\n");
}

// The divisor is slightly larger than 180 / pi, so each angle falls a little short and the gap
// grows with it. At 90 degrees it is about 0.00000056 radians, which makes the cosine print as
// 0.000001. At 360 it is about 0.00000225, which makes the sine print as -0.000002. A more exact
// constant would change these lines.
INSTANTIATE_TEST_SUITE_P(Angles, TextBoxMatrix,
                         ::testing::Values(AngleCase{0, "1.000000 0.000000 0.000000 1.000000"},
                                           AngleCase{30, "0.866025 0.500000 -0.500000 0.866025"},
                                           AngleCase{45, "0.707107 0.707107 -0.707107 0.707107"},
                                           AngleCase{90, "0.000001 1.000000 -1.000000 0.000001"},
                                           AngleCase{180, "-1.000000 0.000001 -0.000001 -1.000000"},
                                           AngleCase{270, "-0.000002 -1.000000 1.000000 -0.000002"},
                                           AngleCase{360, "1.000000 -0.000002 0.000002 1.000000"}));

// Every whole angle: the four values are exactly what the C library's "%f" makes of the
// cosine and sine of angle / 57.2958, a negative zero included.
TEST_F(OnePage, TextBoxMatrixAtEveryAngleMatchesPrintf) {
  for (int32_t angle = 0; angle <= 360; ++angle) {
    ASSERT_EQ(VELK_SetFontAngle(doc, angle), 0);
    // The minus applies to the integer angle before the division, so at angle 0 b is plain zero
    // and prints as 0.000000. Negating the quotient instead would print -0.000000.
    const double a = angle / 57.2958, b = -angle / 57.2958;
    char expected[200];
    std::snprintf(expected, sizeof expected, "\n%f %f %f %f %d %d Tm\n", std::cos(a), std::sin(a),
                  std::sin(b), std::cos(b), -7, 8);
    Appended r = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, -7, 8, "A"); });
    ASSERT_EQ(r.result, 0);
    // Each box leaves the page idle, so every round starts with the header and never with an ET,
    // although all 361 boxes go onto one page.
    ASSERT_EQ(r.text, kHeader + expected + TjRun("A") + "\nET\n") << "angle " << angle;
  }
}

TEST_F(OnePage, TextBoxClosesAnOpenTextObjectFirst) {
  ASSERT_EQ(VELK_SetFontAngle(doc, 30), 0);
  ASSERT_EQ(Emit(doc, "run"), 0);
  // The extreme coordinates have to come out in full as integers, sign included. The text shows
  // that a box escapes parentheses as a run does, each still counting as one column, which gives
  // 3.
  Appended a = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, INT_MIN, INT_MAX, "(b)"); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "ET\n" + kHeader +
                        "\n0.866025 0.500000 -0.500000 0.866025 -2147483648 2147483647 Tm\n" +
                        TjRun("\\(b\\)") + "\nET\n");
  EXPECT_EQ(doc->mode, MODE_IDLE);
  EXPECT_EQ(Contents()->column, 3);
}

TEST_F(OnePage, TextBoxStartsAtColumnZeroAndWrapsLikeText) {
  // Leaves one free column. If the box went on from there, it would break after its first y; the
  // expected text has 80 in the first run and 3 in the second.
  ASSERT_EQ(Emit(doc, Repeat("x", 79)), 0);
  const std::string text = Repeat("y", 83);
  Appended a = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, 0, 0, text.c_str()); });
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, "ET\n" + kHeader + "\n1.000000 0.000000 0.000000 1.000000 0 0 Tm\n" +
                        TjRun(Repeat("y", 80)) + "T*\n" + TjRun("yyy") + "\nET\n");
  EXPECT_EQ(Contents()->column, 3);
}

TEST_F(OnePage, EmptyTextBoxAppendsNothing) {
  ASSERT_EQ(Emit(doc, "a"), 0);
  // The cast gives both elements the type const char *, without which the list's element type
  // could not be deduced.
  for (const char *text : {"", static_cast<const char *>(nullptr)}) {
    Appended a = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, 1, 1, text); });
    // The text is checked before the open text object is touched, so there is no ET and the mode
    // and column stay as the run left them.
    EXPECT_EQ(a.result, -4);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(doc->mode, MODE_TEXT);
    EXPECT_EQ(Contents()->column, 1);
  }
}

TEST_F(OnePage, TextBoxUsesTheFontSizeOfItsTime) {
  ASSERT_EQ(VELK_SetFont(doc, 1, 9), 0);
  Appended a = AppendedBy(doc, [&] { return VELK_EmitTextBox(doc, 5, 6, "s"); });
  EXPECT_EQ(a.text, "BT\n1 0 0 1 50 760 Tm\n/F1 9 Tf\n0 -12.0 TD\n"
                    "\n1.000000 0.000000 0.000000 1.000000 5 6 Tm\n(s) Tj\n\nET\n");
}

// A text that lies inside the current page's own contents, which the call itself makes
// grow (and move): the call gives what it gives for a separate copy of the same bytes
// taken at the moment of the call, on success and at every failed allocation alike.
enum class AliasCall { Text, Box, Append };

struct AliasCase {
  const char *name;
  AliasCall call;
  int32_t mode;  // the page's mode before the call
  size_t offset; // where the text begins in the contents
  size_t length; // VELK_EmitText: bytes from there, npos for all up to the terminator
};

void PrintTo(const AliasCase &c, std::ostream *out) {
  *out << c.name;
}

// Text on the page before the call: raw contents with bytes that the runs escape, tabs,
// and enough of it that a run of all of it wraps several times.
const std::string kPagePrefix = Repeat("ab(c)\\d\tef ", 30);

// Called with the same mode it builds the same page each time, which lets the aliasing test
// compare two documents. It returns void because ASSERT macros need that.
void PreparePage(VELK_Document *doc, int32_t mode) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  // Raw data leaves the page idle. The other two modes come from a further call, whose own output
  // then follows the prefix in the contents.
  ASSERT_EQ(VELK_AppendData(doc, kPagePrefix.c_str()), 0);
  if (mode == MODE_TEXT) {
    ASSERT_EQ(VELK_EmitText(doc, "x", 1), 0);
  } else if (mode == MODE_PATH) {
    ASSERT_EQ(VELK_EmitLineTo(doc, 1, 2), 0);
  }
  ASSERT_EQ(doc->mode, mode);
}

// Only VELK_EmitText is given the length. The box and the append read up to the terminator, so for
// them the text has to reach the end of the contents to match the copy.
int32_t CallWith(VELK_Document *doc, const AliasCase &c, const char *text, size_t length) {
  switch (c.call) {
  case AliasCall::Text:
    return VELK_EmitText(doc, text, static_cast<uint32_t>(length));
  case AliasCall::Box:
    return VELK_EmitTextBox(doc, 3, 4, text);
  case AliasCall::Append:
    return VELK_AppendData(doc, text);
  }
  return 99;
}

// Not built on OnePage, because each round needs two new documents prepared for its own case.
class AliasedTexts : public ::testing::TestWithParam<AliasCase> {};

TEST_P(AliasedTexts, ReadAsACopyTakenAtTheCall) {
  const AliasCase &c = GetParam();
  // Fails one allocation after another until the number lies beyond what the call asks for. Round
  // 0 can never end the loop, since 0 is not greater than any count, so even a call without
  // allocations runs rounds 0 and 1.
  for (uint64_t failAt = 0;; ++failAt) {
    SCOPED_TRACE("failing allocation " + std::to_string(failAt));
    OpenDocument aliased, copied;
    PreparePage(aliased, c.mode);
    PreparePage(copied, c.mode);
    const VELK_DocObject *contents = aliased->currentContents;
    // The offset may equal textLength, which does not count the terminator. One case starts
    // exactly there.
    ASSERT_LE(c.offset, contents->textLength);
    // Worked out after the page is prepared, because in text and path mode the contents are longer
    // than the prefix.
    size_t length = c.length != std::string::npos ? c.length : contents->textLength - c.offset;
    // The copy holds the terminator too, where a call asks for it.
    std::string copy(copied->currentContents->text + c.offset, length);
    int32_t expected, result;
    uint64_t attempts;
    {
      // The guard covers this one call and ends before the next is made, so both calls count their
      // allocations from the start and fail at the same one.
      FailAllocation fail(failAt);
      expected = CallWith(copied, c, copy.c_str(), length);
    }
    {
      FailAllocation fail(failAt);
      // The address is taken from the buffer as it stands just before the call, so it points into
      // memory that the call may have to move.
      result = CallWith(aliased, c, contents->text + c.offset, length);
      attempts = fail.Attempts();
    }
    EXPECT_EQ(result, expected);
    EXPECT_EQ(Text(aliased->currentContents), Text(copied->currentContents));
    // Also holds after a failed call: the text ends in its terminator at textLength and has no
    // zero byte before it, as zero bytes in a run are written as \000.
    EXPECT_EQ(aliased->currentContents->textLength, std::strlen(aliased->currentContents->text));
    EXPECT_EQ(aliased->currentContents->column, copied->currentContents->column);
    EXPECT_EQ(aliased->mode, copied->mode);
    if (failAt > attempts) break; // the last round failed no allocation of the call
  }
}

constexpr size_t kAll = std::string::npos;

// The prefix is 30 times 11 bytes, 330 in all, and in idle mode it is the whole contents.
// TextWithTheTerminator therefore reads 330 - 40 + 1 = 291 bytes from offset 40, the last being
// the terminator, and the next case reads just that byte at offset 330. TextWhileDrawing compares
// two refused calls, which must leave both pages alike.
INSTANTIATE_TEST_SUITE_P(
    Calls, AliasedTexts,
    ::testing::Values(AliasCase{"TextOpensItsObject", AliasCall::Text, MODE_IDLE, 0, kAll},
                      AliasCase{"TextInTheMiddle", AliasCall::Text, MODE_IDLE, 17, 200},
                      AliasCase{"TextInAnOpenObject", AliasCall::Text, MODE_TEXT, 5, kAll},
                      AliasCase{"TextWithTheTerminator", AliasCall::Text, MODE_IDLE, 40,
                                kPagePrefix.size() - 40 + 1},
                      AliasCase{"TextOfTheTerminatorAlone", AliasCall::Text, MODE_IDLE,
                                kPagePrefix.size(), 1},
                      AliasCase{"TextWhileDrawing", AliasCall::Text, MODE_PATH, 0, kAll},
                      AliasCase{"BoxClosesTheOpenObject", AliasCall::Box, MODE_TEXT, 0, kAll},
                      AliasCase{"BoxFromIdle", AliasCall::Box, MODE_IDLE, 9, kAll},
                      AliasCase{"BoxWhileDrawing", AliasCall::Box, MODE_PATH, 1, kAll},
                      AliasCase{"AppendAll", AliasCall::Append, MODE_IDLE, 0, kAll},
                      AliasCase{"AppendTheEnd", AliasCall::Append, MODE_TEXT, 100, kAll}),
    [](const ::testing::TestParamInfo<AliasCase> &info) { return info.param.name; });

} // namespace

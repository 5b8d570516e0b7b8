// The text pipeline of velk-text2pdf, driven directly: characters to Windows-1252 codes
// (own codes, stand-ins, composition of accents), controls, overstrike, escape sequences,
// tabs, line numbers, line ends (LF, CR LF, CR) and the cutting into page lines and pages.
// Each case gives the input and the pages it must make, with the attributes of every cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "characters.h"
#include "pipeline.h"
#include "transcode.h"

namespace {

using text2pdf::LayoutSettings;

// UTF-8 of one character.
std::string Utf8(uint32_t c) {
  std::string s;
  text2pdf::AppendUtf8(s, c);
  return s;
}

LayoutSettings Settings(int columns = 80, int lines = 60, int tab_size = 8, int raw = 0,
                        int line_numbers = 0) {
  LayoutSettings s;
  s.columns = columns;
  s.lines = lines;
  s.tabSize = tab_size;
  s.raw = raw != 0;
  s.lineNumbers = line_numbers != 0;
  return s;
}

// A page line as text, and its attributes as one letter per cell: '.' none, 'B' bold,
// 'U' underlined, 'X' both.
struct Line {
  std::string text, attributes;
  // Attributes count in the comparison, so a text that matches but has the wrong bold or
  // underlined cells still fails a test.
  bool operator==(const Line &o) const { return text == o.text && attributes == o.attributes; }
};
using Pages = std::vector<std::vector<Line>>;

// GoogleTest finds this operator through the namespace of Line and uses it to print lines when an
// EXPECT_EQ on a Line or on whole Pages fails, for example "NAME"/BBBB.
std::ostream &operator<<(std::ostream &os, const Line &l) {
  return os << '"' << l.text << "\"/" << l.attributes;
}

// Lays the input out and reads the layout back, checking what every layout promises:
// pages cover the lines in order, lines lie within the cells, every cell has a glyph.
Pages LaidOut(const std::string &input, const LayoutSettings &settings) {
  const text2pdf::Layout layout = text2pdf::LayOut(input, settings);
  Pages pages;
  EXPECT_GE(layout.PageCount(), 1u);
  EXPECT_EQ(0u, layout.pages[0]);
  EXPECT_EQ(layout.lines.size(), layout.pages[layout.PageCount()]);
  for (size_t p = 0; p < layout.PageCount(); p++) {
    EXPECT_LE(layout.pages[p], layout.pages[p + 1]);
    EXPECT_LE(layout.pages[p + 1] - layout.pages[p], static_cast<size_t>(settings.lines));
    std::vector<Line> page;
    for (size_t i = layout.pages[p]; i < layout.pages[p + 1]; i++) {
      const text2pdf::PageLine &line = layout.lines[i];
      EXPECT_LE(line.start + line.length, layout.Cells());
      Line l;
      for (size_t c = line.start; c < line.start + line.length; c++) {
        unsigned char code = layout.text[c];
        EXPECT_TRUE((code >= 0x20 && code < 0x7F) ||
                    (code >= 0x80 && code != 0x81 && code != 0x8D && code != 0x8F && code != 0x90 &&
                     code != 0x9D))
            << "cell without a glyph: " << static_cast<int>(code);
        l.text += static_cast<char>(code);
        unsigned bits = layout.Attributes(c);
        l.attributes += ".BUX"[bits & 3];
      }
      page.push_back(l);
    }
    pages.push_back(page);
  }
  return pages;
}

// The codes one character becomes, as a string.
std::string Codes(uint32_t c) {
  unsigned char codes[text2pdf::kMaxCodes];
  const size_t n = text2pdf::CharacterCodes(c, codes);
  return std::string(reinterpret_cast<char *>(codes), static_cast<size_t>(n));
}

// ---- characters ---------------------------------------------------------------------------

struct CharacterCase {
  uint32_t character;
  const char *codes; // Windows-1252
};

// Characters with their own code, stand-ins, and what shows as '?' or as nothing.
const CharacterCase kCharacters[] = {
    {'A', "A"},
    {0x00E9, "\xE9"},
    {0x00A0, "\xA0"},
    {0x20AC, "\x80"},
    {0x0178, "\x9F"},
    {0x2013, "\x96"},
    {0x2014, "\x97"},
    {0x2022, "\x95"},
    {0x2018, "\x91"},
    {0x201D, "\x94"},
    {0x2122, "\x99"},
    {0x0192, "\x83"},
    // hyphens, dashes and the minus sign
    {0x2010, "-"},
    {0x2011, "-"},
    {0x2012, "-"},
    {0x2015, "-"},
    {0x2212, "-"},
    // arrows
    {0x2190, "<-"},
    {0x2192, "->"},
    {0x2191, "^"},
    {0x2193, "v"},
    {0x2194, "<->"},
    {0x21D2, "=>"},
    // box drawing by shape
    {0x2500, "-"},
    {0x2501, "-"},
    {0x2504, "-"},
    {0x2550, "-"},
    {0x2574, "-"},
    {0x257E, "-"},
    {0x2502, "|"},
    {0x2503, "|"},
    {0x2506, "|"},
    {0x2551, "|"},
    {0x2575, "|"},
    {0x257F, "|"},
    {0x250C, "+"},
    {0x2510, "+"},
    {0x2514, "+"},
    {0x251C, "+"},
    {0x252C, "+"},
    {0x253C, "+"},
    {0x2554, "+"},
    {0x256C, "+"},
    {0x256D, "+"},
    {0x2570, "+"},
    {0x2571, "+"},
    {0x2573, "+"},
    // comparisons, primes
    {0x2264, "<="},
    {0x2265, ">="},
    {0x2260, "!="},
    {0x2032, "'"},
    {0x2033, "\""},
    // spaces of other widths
    {0x2002, " "},
    {0x2003, " "},
    {0x2007, " "},
    {0x2009, " "},
    {0x200A, " "},
    {0x202F, " "},
    // shown as nothing
    {0x200B, ""},
    {0x200C, ""},
    {0x200D, ""},
    {0xFEFF, ""},
    // groff's pieces and angle brackets
    {0x23AA, "|"},
    {0x27E8, "<"},
    {0x27E9, ">"},
    {0xFB01, "fi"},
    // no stand-in
    {0x03A9, "?"},
    {0x65E5, "?"},
    {0x1F600, "?"},
    {0x2603, "?"},
    {0x2580, "?"},
    {0x24FF, "?"},
    {0x2200, "?"},
    {0xFFFD, "?"},
    // controls
    {0x00, "?"},
    {0x07, "?"},
    {0x7F, "?"},
    {0x80, "?"},
    {0x85, "?"},
    {0x9F, "?"},
};

// This asks for the codes of single characters directly, without a layout, so controls can be
// checked here too: each one in the table gives '?'.
TEST(Text2pdfPipeline, CharactersBecomeTheirCodeOrStandIn) {
  for (const CharacterCase &c : kCharacters) {
    EXPECT_EQ(c.codes, Codes(c.character)) << "U+" << std::hex << c.character;
  }
}

// The ASCII bytes before the first other one, wherever it falls among the words read at
// once (and the bytes after it, which may be ASCII again, not counted).
TEST(Text2pdfPipeline, AsciiLengthStopsAtTheFirstByteAboveAscii) {
  for (std::size_t n = 0; n <= 72; n++) {
    const std::string ascii(n, 'a');
    const auto *p = reinterpret_cast<const unsigned char *>(ascii.data());
    EXPECT_EQ(n, text2pdf::AsciiLength(p, n));
    for (std::size_t at = 0; at < n; at++) {
      for (const unsigned char high : {0x80, 0xC3, 0xFF}) {
        std::string text = ascii;
        text[at] = static_cast<char>(high);
        EXPECT_EQ(at,
                  text2pdf::AsciiLength(reinterpret_cast<const unsigned char *>(text.data()), n))
            << "length " << n << ", byte " << at;
      }
    }
  }
}

// The printable ASCII bytes before the first other one, wherever it falls among the words
// tested at once, among printable bytes of either end of the range.
TEST(Text2pdfPipeline, PrintableLengthStopsAtTheFirstOtherByte) {
  for (const char fill : {' ', 'a', '~'}) {
    for (std::size_t n = 0; n <= 40; n++) {
      const std::string printable(n, fill);
      const auto *p = reinterpret_cast<const unsigned char *>(printable.data());
      EXPECT_EQ(n, text2pdf::PrintableLength(p, n));
      for (std::size_t at = 0; at < n; at++) {
        for (const unsigned char other : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0xC3, 0xFF}) {
          std::string text = printable;
          text[at] = static_cast<char>(other);
          EXPECT_EQ(at, text2pdf::PrintableLength(
                            reinterpret_cast<const unsigned char *>(text.data()), n))
              << "length " << n << ", byte " << at << ": " << static_cast<int>(other);
        }
      }
    }
  }
}

// The same characters in a line of text: between letters, taking as many columns as
// their stand-in has codes. Controls are left out here (they have rules of their own).
TEST(Text2pdfPipeline, StandInsInTextTakeTheirColumns) {
  for (const CharacterCase &c : kCharacters) {
    if (c.character < 0x20 || (c.character >= 0x7F && c.character < 0xA0)) continue;
    std::string expected = std::string("a") + c.codes + "b";
    Pages pages = LaidOut("a" + Utf8(c.character) + "b\n", Settings());
    ASSERT_EQ(1u, pages.size());
    ASSERT_EQ(1u, pages[0].size());
    EXPECT_EQ(expected, pages[0][0].text) << "U+" << std::hex << c.character;
  }
}

TEST(Text2pdfPipeline, EveryBoxDrawingCharacterIsALineOrAJoint) {
  for (uint32_t c = 0x2500; c <= 0x257F; c++) {
    std::string codes = Codes(c);
    EXPECT_TRUE(codes == "-" || codes == "|" || codes == "+") << "U+" << std::hex << c;
  }
}

// Whatever the character, what it becomes has a glyph in the font.
TEST(Text2pdfPipeline, EveryCharacterBecomesCodesWithGlyphs) {
  for (uint32_t c = 0; c <= 0x10FFFF; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string codes = Codes(c);
    ASSERT_LE(codes.size(), text2pdf::kMaxCodes);
    for (char code : codes) {
      unsigned char u = static_cast<unsigned char>(code);
      ASSERT_TRUE((u >= 0x20 && u < 0x7F) ||
                  (u >= 0x80 && u != 0x81 && u != 0x8D && u != 0x8F && u != 0x90 && u != 0x9D))
          << "U+" << std::hex << c << " gives " << static_cast<int>(u);
    }
  }
}

// ---- composition --------------------------------------------------------------------------

struct CompositionCase {
  // The base and the composed letter are Windows-1252 codes, while the mark is a Unicode code
  // point. So 'Y' with U+0308 is expected as 0x9F and not as 0x178.
  unsigned char base;
  uint32_t mark;
  unsigned char composed; // 0: none
};

// The rows that end in 0 cover several reasons for having no result: a letter the code page lacks,
// a base that already has an accent (0xE9), a base that is no letter (the space and '?'), and a
// second argument that is no combining mark ('x').
const CompositionCase kCompositions[] = {
    {'e', 0x0301, 0xE9},
    {'E', 0x0301, 0xC9},
    {'a', 0x0300, 0xE0},
    {'U', 0x0300, 0xD9},
    {'i', 0x0302, 0xEE},
    {'O', 0x0302, 0xD4},
    {'n', 0x0303, 0xF1},
    {'A', 0x0303, 0xC3},
    {'o', 0x0308, 0xF6},
    {'Y', 0x0308, 0x9F},
    {'y', 0x0308, 0xFF},
    {'y', 0x0301, 0xFD},
    {'a', 0x030A, 0xE5},
    {'A', 0x030A, 0xC5},
    {'c', 0x0327, 0xE7},
    {'C', 0x0327, 0xC7},
    {'s', 0x030C, 0x9A},
    {'S', 0x030C, 0x8A},
    {'z', 0x030C, 0x9E},
    {'Z', 0x030C, 0x8E},
    // letters Windows-1252 lacks
    {'e', 0x0303, 0},
    {'q', 0x0301, 0},
    {'c', 0x030C, 0},
    {'y', 0x0300, 0},
    {'e', 0x0327, 0},
    {'o', 0x030A, 0},
    {'Y', 0x0302, 0},
    {0xE9, 0x0301, 0},
    {' ', 0x0301, 0},
    {'?', 0x0308, 0},
    {'e', 0x0323, 0},
    {'e', 'x', 0},
};

TEST(Text2pdfPipeline, ComposesAccentsWhereTheLetterExists) {
  for (const CompositionCase &c : kCompositions) {
    EXPECT_EQ(c.composed, text2pdf::Compose(c.base, c.mark))
        << c.base << " with U+" << std::hex << c.mark;
  }
}

// In text: the mark goes onto the letter before it, or is dropped and the letter stays.
TEST(Text2pdfPipeline, ComposedAndDroppedMarksInText) {
  for (const CompositionCase &c : kCompositions) {
    if (c.base == '?' || c.base >= 0x80 || !text2pdf::IsCombiningMark(c.mark)) continue;
    std::string expected =
        "<" + std::string(1, static_cast<char>(c.composed != 0 ? c.composed : c.base)) + ">";
    Pages pages =
        LaidOut("<" + std::string(1, static_cast<char>(c.base)) + Utf8(c.mark) + ">", Settings());
    ASSERT_EQ(1u, pages[0].size());
    EXPECT_EQ(expected, pages[0][0].text) << c.base << " with U+" << std::hex << c.mark;
  }
}

struct TextCase {
  const char *name;
  std::string input;
  std::vector<std::string> lines; // one page
};

// With two marks, 'e' and U+0301 become 0xE9; U+0302 then finds no composed form for 0xE9 and is
// dropped. In the first row the second input line holds nothing but a mark, and it makes no page
// line, so only "a" is left. After a tab the mark has no letter to go onto, and x stays in column
// 8.
const TextCase kMarks[] = {
    {"mark at the start of a line", Utf8(0x0301) + "a\n" + Utf8(0x0308), {"a"}},
    {"two marks", "e" + Utf8(0x0301) + Utf8(0x0302) + "x", {"\xE9x"}},
    {"mark after a character with no code", Utf8(0x03A9) + Utf8(0x0301), {"?"}},
    {"mark after a stand-in", Utf8(0x2192) + Utf8(0x0301), {"->"}},
    {"enclosing circle and variation selector", "e" + Utf8(0x20DD) + "*" + Utf8(0xFE0F), {"e*"}},
    {"mark after a precomposed letter", Utf8(0xE9) + Utf8(0x0301), {"\xE9"}},
    {"mark after a tab", "\t" + Utf8(0x0301) + "x", {"        x"}},
};

TEST(Text2pdfPipeline, MarksWithoutAComposedForm) {
  for (const TextCase &c : kMarks) {
    Pages pages = LaidOut(c.input, Settings());
    ASSERT_EQ(1u, pages.size()) << c.name;
    std::vector<std::string> lines;
    for (const Line &l : pages[0]) lines.push_back(l.text);
    EXPECT_EQ(c.lines, lines) << c.name;
  }
}

// ---- controls, overstrike, escape sequences, tabs ------------------------------------------

struct LineCase {
  const char *name;
  std::string input;
  int raw;
  Line line; // the one line it must make
};

// Some literals are split because a hex escape takes in all the hex digits that follow: "\x1b7b"
// would be read as one escape. Inputs with a zero byte are given their length, or they would end
// there. An example of stepping by characters: after "a->c", two backspaces go back over c and the
// whole arrow; the dash 0x97 replaces both cells of the arrow with one, a backspace and a second
// dash make it bold, and c stays, which gives ".B.".
const LineCase kLines[] = {
    // overstrike as nroff means it
    {"bold", "N\bNA\bAM\bME\bE", 0, {"NAME", "BBBB"}},
    {"underline", "_\bn_\ba_\bm_\be", 0, {"name", "UUUU"}},
    {"underlined underscore", "_\b_", 0, {"_", "U"}},
    {"underlined and bold", "_\bX\bX", 0, {"X", "X"}},
    {"bold struck three times", "X\bX\bX", 0, {"X", "B"}},
    {"later character wins", "a\bb", 0, {"b", "."}},
    {"underscore over a letter is the underscore", "x\b_", 0, {"_", "."}},
    {"bold among plain", "see N\bNO\bOT\bTE\bE here", 0, {"see NOTE here", "....BBBB....."}},
    {"bold non-ASCII", Utf8(0xE9) + "\b" + Utf8(0xE9), 0, {"\xE9", "B"}},
    {"bold stand-in", Utf8(0x2010) + "\b" + Utf8(0x2010), 0, {"-", "B"}},
    {"two backspaces", "ab\b\bAB", 0, {"AB", ".."}},
    // a backspace steps back over a whole character, however many columns it takes
    {"bold stand-in of two columns", Utf8(0x2192) + "\b" + Utf8(0x2192) + "x", 0, {"->x", "BB."}},
    {"underlined stand-in of two columns", "_\b" + Utf8(0x2264) + "x", 0, {"<=x", "UU."}},
    {"back over a stand-in and a letter", "a" + Utf8(0x2192) + "\b\bb", 0, {"b->", "..."}},
    {"other character over a stand-in", Utf8(0x2192) + "\b" + "=x", 0, {"=x", ".."}},
    {"stand-in over a character, the rest kept", "abc\b\b" + Utf8(0x2192), 0, {"a->c", "...."}},
    {"character over a stand-in, the rest kept",
     "a" + Utf8(0x2192) + "c\b\b" + Utf8(0x2014) + "\b" + Utf8(0x2014),
     0,
     {"a\x97"
      "c",
      ".B."}},
    {"backspace at the start", "\b\bx", 0, {"x", "."}},
    {"backspace over a tab's space", "\t\bx", 0, {"       x", "........"}},
    {"backspace then more than the line", "ab\bcde", 0, {"acde", "...."}},
    // escape sequences
    {"colours", "\x1b[01;34mblue\x1b[0m and \x1b[1mbold\x1b[m", 0, {"blue and bold", ""}},
    {"cursor and erase", "a\x1b[2Kb\x1b[10;20Hc\x1b[?25ld", 0, {"abcd", ""}},
    {"two-byte sequences",
     "a\x1b"
     "7b\x1b"
     "8c\x1b=d\x1b"
     "Ee",
     0,
     {"abcde", ""}},
    {"character set", "a\x1b(Bb\x1b)0c", 0, {"abc", ""}},
    {"title ended by BEL",
     "a\x1b]0;title\x07"
     "b",
     0,
     {"ab", ""}},
    {"hyperlink ended by ESC \\", "\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\!", 0, {"link!", ""}},
    {"ESC before a control",
     "a\x1b\x01"
     "b",
     0,
     {"a?b", ""}},
    {"ESC before non-ASCII", "a\x1b" + Utf8(0xE9), 0, {"a\xE9", ""}},
    {"sequence cut by a control",
     "a\x1b[12\x01"
     "b",
     0,
     {"a?b", ""}},
    {"ESC at the end", "ab\x1b", 0, {"ab", ""}},
    {"ESC ESC", "a\x1b\x1b[1mb", 0, {"ab", ""}},
    // other controls: one '?' each
    {"C0 controls",
     std::string("a\x01"
                 "b\x00"
                 "c\x07"
                 "d\x0b"
                 "e\x1f"
                 "f",
                 11),
     0,
     {"a?b?c?d?e?f", ""}},
    {"DEL",
     "a\x7f"
     "b",
     0,
     {"a?b", ""}},
    {"C1 controls in UTF-8",
     "a\xc2\x80"
     "b\xc2\x9b"
     "c\xc2\x9f",
     0,
     {"a?b?c?", ""}},
    // the same with raw bytes
    {"raw bold", "N\bNA\bA", 1, {"NA", "BB"}},
    {"raw escapes", "\x1b[1mx\x1b[0m", 1, {"x", ""}},
    {"raw controls",
     std::string("a\x01\x00\x7f"
                 "b",
                 5),
     1,
     {"a???b", ""}},
    {"raw codes without a character", "\x81\x8d\x8f\x90\x9d", 1, {"?????", ""}},
    {"raw codes with a character", "\x80\x9f\xe9", 1, {"\x80\x9f\xe9", ""}},
    // tabs every 8
    {"tabs", "\tA", 0, {"        A", ""}},
    {"tab after 7", "abcdefg\tB", 0, {"abcdefg B", ""}},
    {"tab after 8", "abcdefgh\tC", 0, {"abcdefgh        C", ""}},
    {"tab after a stand-in", Utf8(0x2192) + "\tD", 0, {"->      D", ""}},
};

TEST(Text2pdfPipeline, ControlsOverstrikeAndEscapes) {
  for (const LineCase &c : kLines) {
    Pages pages = LaidOut(c.input + "\n", Settings(80, 60, 8, c.raw));
    ASSERT_EQ(1u, pages.size()) << c.name;
    ASSERT_EQ(1u, pages[0].size()) << c.name;
    Line expected = c.line;
    if (expected.attributes.empty()) expected.attributes.assign(expected.text.size(), '.');
    EXPECT_EQ(expected, pages[0][0]) << c.name;
  }
}

// ---- page lines and pages -----------------------------------------------------------------

struct LayoutCase {
  const char *name;
  std::string input;
  LayoutSettings settings;
  Pages pages; // texts only; attributes all '.'
};

Line L(const std::string &text) {
  // Line compares attributes as well, so a plain line needs exactly one '.' for each code in its
  // text.
  return Line{text, std::string(text.size(), '.')};
}

const LayoutCase kLayouts[] = {
    {"wrap after the columns",
     "abcdefg\nhi",
     Settings(3, 60),
     {{L("abc"), L("def"), L("g"), L("hi")}}},
    {"stand-in across the wrap", "ab" + Utf8(0x2192) + "c", Settings(3, 60), {{L("ab-"), L(">c")}}},
    {"tab across the wrap: stops count in the input line",
     "abcd\tx",
     Settings(6, 60, 4),
     {{L("abcd  "), L("  x")}}},
    {"lines to a page",
     "1\n2\n3\n4\n5",
     Settings(80, 2),
     {{L("1"), L("2")}, {L("3"), L("4")}, {L("5")}}},
    {"form feed mid-line", "ab\fcd\n", Settings(), {{L("ab")}, {L("cd")}}},
    {"form feeds", "\f\fa\f", Settings(), {{}, {}, {L("a")}}},
    {"escape only before a form feed", "a\n\x1b[0m\fb", Settings(), {{L("a")}, {L("b")}}},
    {"line numbers", "one\ntwo\n", Settings(80, 60, 8, 0, 1), {{L("1 one"), L("2 two")}}},
    {"line numbers: width of the largest",
     "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
     Settings(80, 60, 8, 0, 1),
     {{L(" 1 a"), L(" 2 b"), L(" 3 c"), L(" 4 d"), L(" 5 e"), L(" 6 f"), L(" 7 g"), L(" 8 h"),
       L(" 9 i"), L("10 j")}}},
    {"line numbers: continuations indented, unnumbered",
     "abcdefgh\n\nxy",
     Settings(5, 60, 8, 0, 1),
     {{L("1 abc"), L("  def"), L("  gh"), L("2 "), L("3 xy")}}},
    {"line numbers: tabs count from the text",
     "\tx",
     Settings(80, 60, 8, 0, 1),
     {{L("1         x")}}},
    {"line numbers: a form feed cuts a line, the rest goes on unnumbered",
     "ab\fcd\nef",
     Settings(80, 60, 8, 0, 1),
     {{L("1 ab")}, {L("  cd"), L("2 ef")}}},
    {"line numbers: a form feed at the start of a line",
     "a\n\fb\n",
     Settings(80, 60, 8, 0, 1),
     {{L("1 a")}, {L("2 b")}}},
    // LF, CR LF and CR each end a line; LF CR is two line ends.
    {"CR LF, CR and LF end lines",
     "a\r\nb\rc\r\n\r\ne\r",
     Settings(),
     {{L("a"), L("b"), L("c"), L(""), L("e")}}},
    {"LF CR is two line ends", "a\n\rb", Settings(), {{L("a"), L(""), L("b")}}},
    {"CR then CR LF is two line ends", "a\r\r\nb\r\n", Settings(), {{L("a"), L(""), L("b")}}},
    {"CR LF split by a form feed", "a\r\fb", Settings(), {{L("a")}, {L("b")}}},
    {"form feed after CR LF", "a\r\n\fb\r\n", Settings(), {{L("a")}, {L("b")}}},
    {"CR ends an escape sequence", "a\x1b[1\rb\x1b]0;t\rc", Settings(), {{L("a"), L("b"), L("c")}}},
    {"CR ends an overstruck line", "ab\b\b\rcd", Settings(), {{L("ab"), L("cd")}}},
    {"CR-ended lines wrap and fill pages",
     "abcde\rf\r\ng",
     Settings(3, 2),
     {{L("abc"), L("de")}, {L("f"), L("g")}}},
    {"line numbers count CR and CR LF lines",
     "a\rb\r\nc\r\r\nd",
     Settings(80, 60, 8, 0, 1),
     {{L("1 a"), L("2 b"), L("3 c"), L("4 "), L("5 d")}}},
    {"line numbers: ten CR-ended lines are two digits wide",
     "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r",
     Settings(80, 60, 8, 0, 1),
     {{L(" 1 1"), L(" 2 2"), L(" 3 3"), L(" 4 4"), L(" 5 5"), L(" 6 6"), L(" 7 7"), L(" 8 8"),
       L(" 9 9"), L("10 10")}}},
    {"line numbers: escape-only last line is no line",
     "1\n2\n3\n4\n5\n6\n7\n8\n9\n\x1b[0m",
     Settings(80, 60, 8, 0, 1),
     {{L("1 1"), L("2 2"), L("3 3"), L("4 4"), L("5 5"), L("6 6"), L("7 7"), L("8 8"), L("9 9")}}},
};

TEST(Text2pdfPipeline, PageLinesAndPages) {
  for (const LayoutCase &c : kLayouts) {
    EXPECT_EQ(c.pages, LaidOut(c.input, c.settings)) << c.name;
  }
}

// Which page lines go on in the next (for wrap marks), and --truncate-lines: a long line
// keeps only its first piece, with or without line numbers, and goes on in none.
TEST(Text2pdfPipeline, WrappedAndTruncatedLines) {
  struct Case {
    const char *name;
    std::string input;
    LayoutSettings settings;
    std::vector<std::string> texts;
    std::vector<bool> wrapped;
  };
  LayoutSettings cut = Settings(3, 60);
  cut.truncate = true;
  LayoutSettings cutNumbered = Settings(5, 60, 8, 0, 1);
  cutNumbered.truncate = true;
  const Case kCases[] = {
      {"wrapped",
       "abcdefg\nhi",
       Settings(3, 60),
       {"abc", "def", "g", "hi"},
       {true, true, false, false}},
      {"wrapped with numbers",
       "abcdef\n",
       Settings(5, 60, 8, 0, 1),
       {"1 abc", "  def"},
       {true, false}},
      {"wrapped across a page", "abcdef", Settings(3, 1), {"abc", "def"}, {true, false}},
      {"truncated", "abcdefg\nhi\n", cut, {"abc", "hi"}, {false, false}},
      {"truncated with numbers", "abcdefg\nhi\n", cutNumbered, {"1 abc", "2 hi"}, {false, false}},
      {"truncated before a form feed", "abcd\fef", cut, {"abc", "ef"}, {false, false}},
  };
  for (const Case &c : kCases) {
    const text2pdf::Layout layout = text2pdf::LayOut(c.input, c.settings);
    std::vector<std::string> texts;
    std::vector<bool> wrapped;
    for (const text2pdf::PageLine &line : layout.lines) {
      texts.emplace_back(reinterpret_cast<const char *>(layout.text.data()) + line.start,
                         line.length);
      wrapped.push_back(line.wrapped);
    }
    EXPECT_EQ(c.texts, texts) << c.name;
    EXPECT_EQ(c.wrapped, wrapped) << c.name;
  }
}

// Attributes move with their cells when line numbers are put in front.
TEST(Text2pdfPipeline, LineNumbersKeepAttributesOnTheirCells) {
  Pages pages = LaidOut("ab\bbcd_\bef\n", Settings(5, 60, 8, 0, 1));
  Pages expected = {{Line{"1 abc", "...B."}, Line{"  def", "...U."}}};
  EXPECT_EQ(expected, pages);
}

TEST(Text2pdfPipeline, EmptyInputMakesOneEmptyPage) {
  EXPECT_EQ(Pages{{}}, LaidOut("", Settings()));
  EXPECT_EQ(Pages{{}}, LaidOut("", Settings(80, 60, 8, 0, 1)));
}

// ---- other encodings ----------------------------------------------------------------------

struct EncodingCase {
  const char *name;
  const char *encoding; // nullptr: by byte-order mark
  std::string input;
  std::string utf8; // "=" : left as it is
};

// A mark that selects the encoding is removed, but under the name UTF-16LE it is converted like
// any character and comes out as EF BB BF. A given name goes before the mark: FF FE named as UTF-8
// is left alone. The bytes 00 DC form a low surrogate without its partner and become one '?', as
// does the single byte left over at the end of a cut input.
const EncodingCase kEncodings[] = {
    {"UTF-16LE by its mark", nullptr,
     std::string("\xff\xfe"
                 "a\0\xe9\0",
                 6),
     "a\xc3\xa9"},
    {"UTF-16BE by its mark", nullptr, std::string("\xfe\xff\0a\x21\x92", 6), "a\xe2\x86\x92"},
    {"no mark: as it is", nullptr, "abc", "="},
    {"UTF-8 named: as it is", "UTF-8", "\xff\xfe", "="},
    {"Latin-1", "ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
    {"named UTF-16LE keeps the mark, which the layout drops", "UTF-16LE",
     std::string("\xff\xfe"
                 "a\0",
                 4),
     "\xef\xbb\xbf"
     "a"},
    {"invalid byte", "UTF-16LE",
     std::string("a\0\x00\xdc"
                 "b\0",
                 6),
     "a?b"},
    {"cut short at the end", "UTF-16LE", std::string("a\0b", 3), "a?"},
};

TEST(Text2pdfPipeline, OtherEncodingsBecomeUtf8) {
  for (const EncodingCase &c : kEncodings) {
    std::string out;
    const text2pdf::Transcoded result = text2pdf::ToUtf8(c.encoding, c.input, &out);
    if (std::string(c.utf8) == "=") {
      EXPECT_EQ(text2pdf::Transcoded::kUnchanged, result) << c.name;
    } else {
      ASSERT_EQ(text2pdf::Transcoded::kConverted, result) << c.name;
      EXPECT_EQ(c.utf8, out) << c.name;
    }
  }
  std::string out;
  EXPECT_EQ(text2pdf::Transcoded::kUnknownEncoding,
            text2pdf::ToUtf8("NO-SUCH-ENCODING", "x", &out));
  EXPECT_FALSE(text2pdf::EncodingKnown("NO-SUCH-ENCODING"));
  EXPECT_TRUE(text2pdf::EncodingKnown("latin1"));
}

// The printable ASCII bytes of the common Japanese, Chinese and Korean encodings, some of
// which stand for other characters there (Shift_JIS 0x5C and 0x7E are the yen sign and
// the overline, Johab 0x5C the won sign), each show as a code or a stand-in, never '?'.
TEST(Text2pdfPipeline, AsciiBytesOfEastAsianEncodingsShowAsSomething) {
  const char *const kEastAsian[] = {"SHIFT_JIS", "CP932",   "EUC-JP", "ISO-2022-JP", "EUC-CN",
                                    "GBK",       "GB18030", "BIG5",   "BIG5-HKSCS",  "EUC-TW",
                                    "EUC-KR",    "JOHAB",   "UHC"};
  for (const char *encoding : kEastAsian) {
    if (!text2pdf::EncodingKnown(encoding)) continue;
    for (int byte = 0x20; byte < 0x7F; byte++) {
      std::string utf8;
      ASSERT_EQ(text2pdf::Transcoded::kConverted,
                text2pdf::ToUtf8(encoding, std::string(1, static_cast<char>(byte)), &utf8));
      const Pages pages = LaidOut(utf8, Settings());
      ASSERT_EQ(1u, pages.size());
      ASSERT_EQ(1u, pages[0].size()) << encoding << " " << byte;
      const std::string &shown = pages[0][0].text;
      EXPECT_TRUE(!shown.empty() && (shown != "?" || byte == '?'))
          << encoding << " byte 0x" << std::hex << byte << " shows as '" << shown << "'";
    }
  }
  EXPECT_EQ("~", Codes(0x203E));
  EXPECT_EQ("W", Codes(0x20A9));
}

} // namespace

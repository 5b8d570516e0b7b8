// The text grid of the pipeline when the system's fonts draw what Windows-1252 lacks:
// wide characters in two cells and never cut, combining marks composed or drawn over the
// character before them, invisible characters dropped, and everything Windows-1252 has
// laid out exactly as without fonts. A page line is read back as UTF-8, one character
// per cell that begins one, the marks drawn over a cell after it in braces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "characters.h"
#include "pipeline.h"

namespace {

using text2pdf::AppendUtf8;
using text2pdf::Layout;
using text2pdf::LayoutSettings;

LayoutSettings Unicode(int columns = 80) {
  LayoutSettings s;
  s.columns = columns;
  s.unicode = true;
  return s;
}

// A laid-out line: its text as described above, its cells, and one letter per cell for
// what the cell is: 'c' a Windows-1252 code, 'u' a character of its own, 'w' the second
// cell of a wide one; and its attributes as in the pipeline test ('.', 'B', 'U', 'X').
struct Line {
  std::string text, kinds, attributes;
  bool operator==(const Line &o) const {
    return text == o.text && kinds == o.kinds && attributes == o.attributes;
  }
};
std::ostream &operator<<(std::ostream &os, const Line &l) {
  return os << '"' << l.text << "\" " << l.kinds << " " << l.attributes;
}

std::vector<Line> Lines(const std::string &input, const LayoutSettings &settings) {
  const Layout layout = text2pdf::LayOut(input, settings);
  std::vector<Line> lines;
  for (const text2pdf::PageLine &pl : layout.lines) {
    Line l;
    EXPECT_LE(pl.length, static_cast<size_t>(settings.columns)) << "a line wider than its columns";
    for (size_t c = pl.start; c < pl.start + pl.length; c++) {
      const char32_t shown = layout.Character(c);
      if (shown == Layout::kWideTail) {
        EXPECT_GT(c, pl.start) << "a line begins with half a wide character";
        l.kinds += 'w';
      } else if (shown != 0) {
        EXPECT_EQ(layout.text[c], ' ');
        AppendUtf8(l.text, shown);
        l.kinds += 'u';
      } else {
        AppendUtf8(l.text, text2pdf::Windows1252Character(layout.text[c]));
        l.kinds += 'c';
      }
      if (const std::u32string *marks = layout.Marks(c)) {
        l.text += '{';
        for (char32_t m : *marks) AppendUtf8(l.text, m);
        l.text += '}';
      }
      l.attributes += ".BUX"[layout.Attributes(c) & 3];
    }
    if (pl.start + pl.length < layout.Cells()) {
      EXPECT_NE(layout.Character(pl.start + pl.length), Layout::kWideTail)
          << "a wide character cut";
    }
    lines.push_back(l);
  }
  return lines;
}

Line L(const std::string &text, const std::string &kinds, std::string attributes = "") {
  if (attributes.empty()) attributes.assign(kinds.size(), '.');
  return {text, kinds, attributes};
}

struct Case {
  const char *what;
  std::string input;
  int columns;
  std::vector<Line> lines;
};

TEST(Grid, CellsOfEachKindOfCharacter) {
  const Case cases[] = {
      {"Cyrillic, one cell each", "Привет", 80, {L("Привет", "uuuuuu")}},
      {"Greek and Latin mixed", "aΩb", 80, {L("aΩb", "cuc")}},
      {"a character that had a stand-in", "a→b", 80, {L("a→b", "cuc")}},
      {"box drawing", "┌─┐", 80, {L("┌─┐", "uuu")}},
      {"wide characters", "日本語", 80, {L("日本語", "uwuwuw")}},
      {"fullwidth and halfwidth forms", "Ａｱ", 80, {L("Ａｱ", "uwu")}},
      {"a replacement character of the text is a character",
       "\xEF\xBF\xBD",
       80,
       {L("\xEF\xBF\xBD", "u")}},
      {"a byte that is not UTF-8 is still '?'",
       "a\xFF"
       "b",
       80,
       {L("a?b", "ccc")}},
      {"controls are still '?'",
       "a\x01"
       "b",
       80,
       {L("a?b", "ccc")}},
      {"invisible characters take no cell",
       "a\u200Bb\uFE0Fc\u2060\uFEFFd",
       80,
       {L("abcd", "cccc")}},
      {"a tab counts wide cells", "日\tx", 80, {L("日      x", "uwccccccc")}},
  };
  for (const Case &c : cases) EXPECT_EQ(Lines(c.input, Unicode(c.columns)), c.lines) << c.what;
}

TEST(Grid, WideCharactersAreNeverCut) {
  const Case cases[] = {
      {"a wide character that does not fit begins the next line",
       "a日本",
       4,
       {L("a日", "cuw"), L("本", "uw")}},
      {"an even fit", "日本語日", 4, {L("日本", "uwuw"), L("語日", "uwuw")}},
      {"narrow after wide", "日本x語", 5, {L("日本x", "uwuwc"), L("語", "uw")}},
      {"one column: a wide character alone on its line, whole",
       "a日b",
       1,
       {L("a", "c"), L("日", "uw"), L("b", "c")}},
  };
  for (const Case &c : cases) {
    const LayoutSettings s = Unicode(c.columns);
    const Layout layout = text2pdf::LayOut(c.input, s);
    // Lines() flags lines wider than the columns; a single column allows a wide character.
    if (c.columns == 1) {
      ASSERT_EQ(layout.lines.size(), c.lines.size()) << c.what;
      EXPECT_EQ(layout.lines[1].length, 2u) << c.what;
      continue;
    }
    EXPECT_EQ(Lines(c.input, s), c.lines) << c.what;
  }
}

TEST(Grid, CombiningMarks) {
  const Case cases[] = {
      {"composed into a Windows-1252 letter, as without fonts", "e\u0301", 80, {L("é", "c")}},
      {"composed into a letter Windows-1252 lacks", "\u00EA\u0301", 80, {L("ế", "u")}},
      {"composed with a letter of its own cell", "a\u0323", 80, {L("ạ", "u")}},
      {"Vietnamese decomposed, two marks", "e\u0302\u0301", 80, {L("ế", "u")}},
      {"nothing composes: drawn over the letter", "q\u0301", 80, {L("q{\u0301}", "c")}},
      {"over a wide character", "日\u0301x", 80, {L("日{\u0301}x", "uwc")}},
      {"two marks over one letter", "q\u0301\u0323", 80, {L("q{\u0301\u0323}", "c")}},
      {"at the start of a line: a cell of its own", "\u0301x", 80, {L("\u0301x", "uc")}},
      {"enclosing mark", "a\u20DD", 80, {L("a{\u20DD}", "c")}},
      {"Japanese voiced mark composes", "\u304B\u3099", 80, {L("\u304C", "uw")}},
  };
  for (const Case &c : cases) EXPECT_EQ(Lines(c.input, Unicode(c.columns)), c.lines) << c.what;
}

TEST(Grid, Overstrike) {
  const Case cases[] = {
      {"the same character again is bold", "Ж\bЖ", 80, {L("Ж", "u", "B")}},
      {"a wide one too", "日\b日", 80, {L("日", "uw", "BB")}},
      {"underscore under a character is underlined", "_\bЖ", 80, {L("Ж", "u", "U")}},
      {"a space is not a character of its own cell", " \bЖ", 80, {L("Ж", "u")}},
      {"back over a wide character, replaced by a narrow one", "日\bx", 80, {L("x", "c")}},
      {"a wide character over a narrow one", "ab\b日c", 80, {L("a日c", "cuwc")}},
  };
  for (const Case &c : cases) EXPECT_EQ(Lines(c.input, Unicode(c.columns)), c.lines) << c.what;
  // Back over a wide character and a tab of one column: the cursor stops on its second
  // half. What comes there replaces the character, as on a terminal, its first half left
  // blank; the characters after it keep their cells.
  LayoutSettings tabOne = Unicode();
  tabOne.tabSize = 1;
  EXPECT_EQ(Lines("日\b\tx", tabOne), (std::vector<Line>{L(" x", "cc")}));
  EXPECT_EQ(Lines("日本\b\b\tx", tabOne), (std::vector<Line>{L(" x本", "ccuw")}));
  EXPECT_EQ(Lines("日\b\t", tabOne), (std::vector<Line>{L("日", "uw")}));
}

// Characters of cells of their own are taken many at a time: longer runs of them come
// out as a character at a time would, overstruck and wrapped where the run goes on.
TEST(Grid, LongRunsOfCharactersOfTheirOwnCells) {
  std::string letters, ideographs, wrapped;
  for (int i = 0; i < 70; i++) letters += "Ж";
  for (int i = 0; i < 70; i++) ideographs += "日";
  for (int i = 0; i < 40; i++) wrapped += "日";
  std::string kinds(70, 'u'), attributes(69, '.');
  EXPECT_EQ(Lines(letters + "Ж", Unicode()),
            (std::vector<Line>{L(letters, kinds, attributes + "B")}));
  std::string halves;
  for (int i = 0; i < 40; i++) halves += "uw";
  EXPECT_EQ(
      Lines(ideographs, Unicode()),
      (std::vector<Line>{L(wrapped, halves), L(wrapped.substr(0, 30 * 3), halves.substr(0, 60))}));
}

TEST(Grid, LineNumbersWithWideCharacters) {
  LayoutSettings s = Unicode(10);
  s.lineNumbers = true;
  // "1 " leaves 8 columns: the first piece is 4 wide characters, the second what is left.
  EXPECT_EQ(
      Lines("日本語日本語\nx", s),
      (std::vector<Line>{L("1 日本語日", "ccuwuwuwuw"), L("  本語", "ccuwuw"), L("2 x", "ccc")}));
  // 7 columns leave 5: a wide character that would be cut moves on.
  s.columns = 7;
  EXPECT_EQ(Lines("日本語", s), (std::vector<Line>{L("1 日本", "ccuwuw"), L("  語", "ccuw")}));
}

// What Windows-1252 has is laid out exactly as without fonts: the same cells and nothing
// beside them.
TEST(Grid, Windows1252TextAsWithoutFonts) {
  const std::string inputs[] = {
      "Hello, world\n\ttabbed\n",
      "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 5 \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D",
      "e\xCC\x81 and n\xCC\x83",
      "b\bbold and _\bu",
  };
  for (const std::string &input : inputs) {
    LayoutSettings plain;
    const Layout without = text2pdf::LayOut(input, plain);
    const Layout with = text2pdf::LayOut(input, Unicode());
    EXPECT_EQ(with.text, without.text) << input;
    EXPECT_EQ(with.attributes, without.attributes) << input;
    EXPECT_TRUE(with.characters.empty()) << input;
    EXPECT_TRUE(with.marks.empty()) << input;
  }
}

} // namespace

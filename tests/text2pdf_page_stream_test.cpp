// Pages handed on as they are laid out (LayOutPages) against the whole layout (LayOut):
// every page the same, line by line and cell by cell (codes, attributes, characters of
// their own, marks, wrap and own flags), whatever the group and however many pages the
// sink takes at a time; what leaves the layout comes in the order the whole layout keeps
// it; and what is held stays a page or two, not the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline.h"

namespace {

using text2pdf::Layout;
using text2pdf::LayoutSettings;

// One line of a page as text: its flags, then per cell its code, attributes, what it shows
// of its own and the marks over it.
std::string DescribeLine(const Layout &layout, const text2pdf::PageLine &line) {
  std::string d;
  d += line.wrapped ? 'w' : '-';
  d += line.own ? 'o' : '-';
  for (std::size_t c = line.start; c < line.start + line.length; c++) {
    d += ' ';
    d += static_cast<char>(layout.text[c]);
    d += static_cast<char>('0' + layout.Attributes(c));
    if (const char32_t shown = layout.Character(c); shown != 0)
      d += "U" + std::to_string(static_cast<std::uint32_t>(shown));
    if (const std::u32string *marks = layout.Marks(c)) {
      for (char32_t m : *marks) d += "M" + std::to_string(static_cast<std::uint32_t>(m));
    }
  }
  return d;
}

using Page = std::vector<std::string>;

Page DescribePage(const Layout &layout, std::size_t p) {
  Page page;
  for (std::size_t i = layout.pages[p]; i < layout.pages[p + 1]; i++)
    page.push_back(DescribeLine(layout, layout.lines[i]));
  return page;
}

// Takes every page, or one at a time (leaving the others for later), and keeps what it is
// handed and what is dropped; checks the sink's promises on the way.
class Collect : public text2pdf::PageSink {
public:
  Collect(std::size_t group, bool oneAtATime) : group_(group), oneAtATime_(oneAtATime) {}

  std::size_t TakePages(const Layout &layout, bool last) override {
    EXPECT_FALSE(done_) << "pages after the last";
    EXPECT_TRUE(last || layout.PageCount() >= group_);
    EXPECT_EQ(0u, layout.pages[0]);
    const std::size_t take = last || !oneAtATime_ ? layout.PageCount() : 1;
    for (std::size_t p = 0; p < take; p++) pages.push_back(DescribePage(layout, p));
    held = std::max(held, layout.Cells());
    if (last) {
      done_ = true;
      cells = layout.dropped + layout.Cells();
      attributed = layout.attributed;
    }
    return take;
  }
  void DropCharacters(const char32_t *c, std::size_t n) override {
    characters.insert(characters.end(), c, c + n);
  }
  void DropMarks(const std::u32string &m) override { marks += m; }
  void DropSubstituted(const std::u32string &s) override { substituted += s; }

  std::vector<Page> pages;
  std::vector<char32_t> characters;
  std::u32string marks, substituted;
  std::size_t cells = 0, held = 0;
  bool attributed = false;

private:
  std::size_t group_;
  bool oneAtATime_;
  bool done_ = false;
};

// Lays the input out in a stream, with line numbers as the command does: a first run with
// the guessed width, again when the lines numbered need another.
void Stream(const std::string &input, const LayoutSettings &s, std::size_t group, bool oneAtATime,
            Collect *collect) {
  text2pdf::PageStreamSettings stream;
  stream.group = group;
  stream.numberWidth = text2pdf::GuessNumberWidth(input, s);
  const std::size_t numbered = text2pdf::LayOutPages(input, s, stream, *collect);
  if (stream.numberWidth > 0 && numbered > 0 &&
      text2pdf::NumberWidth(numbered) != stream.numberWidth) {
    *collect = Collect(group, oneAtATime);
    stream.numberWidth = text2pdf::NumberWidth(numbered);
    text2pdf::LayOutPages(input, s, stream, *collect);
  }
}

std::string Repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

TEST(Text2pdfPageStream, PagesAsTheWholeLayoutHasThem) {
  struct Case {
    const char *name;
    std::string input;
    int columns, lines;
    bool numbers, truncate, unicode;
  };
  const std::string wide = "\xe6\xbc\xa2\xe5\xad\x97";     // two wide characters
  const std::string marked = "e\xcc\x81\xcc\xb6x\xcc\xb7"; // composed, and marks drawn over
  const Case kCases[] = {
      {"plain lines", Repeat("line of text\n", 50), 80, 7, false, false, false},
      {"an input line over several pages", Repeat("abcdefghij", 40) + "\nend\n", 7, 3, false, false,
       false},
      {"form feeds, empty pages among them", "a\f\f\fb\nc\fd\f\f", 80, 2, false, false, false},
      {"form feeds only", Repeat("\f", 20), 80, 60, false, false, false},
      {"empty", "", 80, 60, false, false, false},
      {"bold only on a late page", Repeat("plain\n", 30) + "b\bbo\bol\bld\b_\n", 80, 4, false,
       false, false},
      {"numbered, the guessed width too wide", Repeat("x\n", 5) + Repeat("\x1b[m\n", 20), 8, 3,
       true, false, false},
      {"numbered and wrapped", Repeat("numbered line that wraps\n", 15), 10, 4, true, false, false},
      {"truncated", Repeat("a line longer than the columns\n", 12), 6, 5, false, true, false},
      {"stand-ins and substitutes", Repeat("\xe2\x86\x92 \xe6\xbc\xa2 \xd0\x96\n", 20), 80, 3,
       false, false, false},
      {"wide characters and marks", Repeat(wide + marked + "ab\n", 20) + Repeat(wide, 40), 9, 3,
       false, false, true},
      {"an own line over several pages", Repeat(marked + wide + "z", 30) + "\n" + marked, 5, 2,
       false, false, true},
      {"own cells, numbered and truncated", Repeat(wide + "\xcc\x81q" + wide + "\n", 12), 6, 2,
       true, true, true},
  };
  for (const Case &c : kCases) {
    LayoutSettings s;
    s.columns = c.columns;
    s.lines = c.lines;
    s.lineNumbers = c.numbers;
    s.truncate = c.truncate;
    s.unicode = c.unicode;
    const Layout whole = text2pdf::LayOut(c.input, s);
    std::vector<Page> expected;
    for (std::size_t p = 0; p < whole.PageCount(); p++) expected.push_back(DescribePage(whole, p));
    std::u32string marks;
    for (const auto &entry : whole.marks) marks += entry.second;
    for (const std::size_t group : {1, 2, 3}) {
      for (const bool oneAtATime : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", group " + std::to_string(group) +
                     (oneAtATime ? ", one page at a time" : ""));
        Collect collect(group, oneAtATime);
        Stream(c.input, s, group, oneAtATime, &collect);
        EXPECT_EQ(expected, collect.pages);
        EXPECT_EQ(whole.characters, collect.characters);
        EXPECT_EQ(marks, collect.marks);
        EXPECT_EQ(whole.substituted, collect.substituted);
        EXPECT_EQ(whole.Cells(), collect.cells);
        EXPECT_EQ(!whole.attributes.empty(), collect.attributed);
      }
    }
  }
}

// A long input holds a page or so of cells at a time, not the input.
TEST(Text2pdfPageStream, HoldsAboutAPage) {
  const std::string input = Repeat("a line of forty characters, more or less\n", 20000);
  LayoutSettings s;
  s.lines = 60;
  Collect collect(2, false);
  Stream(input, s, 2, false, &collect);
  EXPECT_EQ(20000u / 60 + 1, collect.pages.size());
  EXPECT_LT(collect.held, 4u * 60 * 41);
}

} // namespace

// text_fuzzer.cpp - velk-text2pdf's text pipeline: bytes in any encoding to page lines.
//
// Input: byte 0 the tab size (1 + byte % 16), byte 1 the columns (1 + byte below 0x80,
// else one of kColumns, 0x80 for 80), byte 2 the lines of a page (the same way, kLines,
// 0x80 for 60), byte 3 flags: bit 0 raw bytes, bit 1 line numbers, bits 2-4 an encoding from
// kEncodings (without raw), bit 5 the fallback check below; the rest is the text. The text goes the
// way the command takes it: into UTF-8 first (ToUtf8, when an encoding is named or a UTF-16
// byte-order mark says so), then into a layout (LayOut). Each run checks:
// - the layout's shape: at least one page, pages in order ending at the last line, no page
//   with more lines than a page holds, every line inside the cells, attribute bits known;
// - no line holds more cells than its columns (with line numbers: more only when the
//   number leaves the text no column);
// - every cell on a page line has a glyph: printable ASCII or a code Windows-1252
//   defines; no control, escape, backspace, tab, line end or undefined code reaches the
//   library;
// - text turned into UTF-8 is well formed, and ISO-8859-1, Windows-1252 and well-formed
//   UTF-16 come out as the characters they encode;
// - plain printable ASCII without tabs comes out unchanged, line for line, cut at the
//   columns, on as many pages as its lines need;
// - the text is laid out a second, simpler way here (lines split first, then each line
//   decoded, its escape sequences, controls, overstrikes, marks and tabs taken one
//   character at a time on a cursor, then numbered and cut): where the rules leave no
//   choice the page lines, their cells and their bold and underline must be those, and
//   the counts of page lines and pages must follow. Where the rules leave a choice
//   (unfinished escape sequences, bytes that are not UTF-8, a backspace or a combining
//   mark at the start of a line), that line's width is known only within bounds, and the
//   line and page counts are checked against the bounds.
// - the same text with long lines cut (truncate) keeps, in order, the first page line of
//   every input line of the wrapped layout, cell for cell.
// The characters' own stand-ins come from CharacterCodes, whose table has tests of
// its own; the stand-ins listed for the command are checked here too.
//
// Every input is laid out a second time as the command does when the system's fonts draw
// what Windows-1252 lacks (unicode), and the grid is checked:
// - no line holds more cells than its columns (a wide character alone on a line of one
//   column excepted), and no line begins with the second half of a wide character;
// - every cell that shows a character of its own shows one Windows-1252 lacks, in as many
//   cells as its width, or a combining mark with nothing before it; marks drawn over a
//   cell are combining marks;
// - what Windows-1252 has comes out exactly as without fonts, as long as the text holds
//   nothing else;
// - every code point is accounted for: for UTF-8 text without tabs, backspaces or escape
//   sequences, the characters the page lines show (the cells' codes as the characters
//   they stand for, the cells' own characters, the marks over them), taken apart into
//   canonical decompositions, are those of the text, with invisible characters dropped
//   and controls shown as '?'.
//
// Both layouts are made again a few pages at a time (LayOutPages, the group of pages from
// bits 6 and 7 of the flags byte, taken all at once or one at a time by bit 4 of the
// first), as the command draws them: every page, cell for cell, is that of the whole
// layout, and the characters and marks dropped with the pages are the whole layout's.
//
// With bit 5 of the flags byte the grid's lines are also cut into what Courier and the
// system's fonts draw (the fonts the command would embed, chosen from the system's
// configuration once, subsets made for each input), and the fallback rules checked:
// every cell is in exactly one piece; a character of its own is drawn as itself by a
// font that has it, or, when no font has it, as the replacement character (Courier's
// '?' when no font has that either); a mark is drawn when a font has it and else left
// out; and the characters counted as having no font are those replaced or left out.
#include "cell_width.h"
#include "characters.h"
#include "font_finder.h"
#include "font_plan.h"
#include "line_pieces.h"
#include "pipeline.h"
#include "transcode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using text2pdf::AppendUtf8;
using text2pdf::kBold;
using text2pdf::kMaxCodes;
using text2pdf::kUnderline;
using text2pdf::Layout;
using text2pdf::LayoutSettings;
using text2pdf::PageLine;

const char *const kEncodings[8] = {nullptr,  "UTF-8",      "UTF-16LE",     "UTF-16BE",
                                   "UTF-16", "ISO-8859-1", "WINDOWS-1252", "SHIFT_JIS"};

// Columns and lines the command uses (font sizes 7 to 20, and the extremes), or any.
const int kColumns[] = {80, 114, 40, 68, 96, 160, 1, 2, 3, 7, 8, 9, 16};
const int kLines[] = {60, 85, 30, 50, 1, 2, 3, 4};

std::string context;

// With VELK_FUZZ_TRACE set, the layout and the lines as this file makes them are printed
// on standard error, to read what a failing input does.
bool Tracing() {
  static const bool tracing = std::getenv("VELK_FUZZ_TRACE") != nullptr;
  return tracing;
}

[[noreturn]] void Fail(const char *what, long detail = 0) {
  std::fprintf(stderr, "text fuzzer: %s (%ld)%s\n", what, detail, context.c_str());
  std::abort();
}

// Windows-1252 0x80 to 0x9F; 0 where it defines nothing.
const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool HasGlyph(unsigned char code) {
  if (code >= 0x20 && code < 0x7F) return true;
  if (code >= 0xA0) return true;
  return code >= 0x80 && code < 0xA0 && kHigh[code - 0x80] != 0;
}

// Characters that Windows-1252 holds, as their code; 0 when it does not.
unsigned char CodeOf(uint32_t c) {
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  return 0;
}

// The stand-ins the command promises, whatever else its table has.
struct StandIn {
  uint32_t first, last;
  const char *codes; // nullptr: any of "-", "|", "+" (box drawing)
};
const StandIn kStandIns[] = {
    {0x2010, 0x2012, "-"},  {0x2015, 0x2015, "-"},     {0x2212, 0x2212, "-"},
    {0x2190, 0x2190, "<-"}, {0x2192, 0x2192, "->"},    {0x2191, 0x2191, "^"},
    {0x2193, 0x2193, "v"},  {0x2500, 0x257F, nullptr}, {0x2264, 0x2264, "<="},
    {0x2265, 0x2265, ">="}, {0x2260, 0x2260, "!="},    {0x2032, 0x2032, "'"},
    {0x2033, 0x2033, "\""}, {0x2002, 0x200A, " "},     {0x202F, 0x202F, " "},
    {0x200B, 0x200D, ""},   {0xFEFF, 0xFEFF, ""}};

// The codes of one character, checked against what the command promises for it.
int Codes(uint32_t c, unsigned char codes[kMaxCodes]) {
  const int n = static_cast<int>(text2pdf::CharacterCodes(c, codes));
  if (n < 0 || n > static_cast<int>(kMaxCodes)) Fail("CharacterCodes gave a count out of range", n);
  for (int i = 0; i < n; ++i)
    if (!HasGlyph(codes[i])) Fail("a character's code has no glyph", static_cast<long>(c));
  if (const unsigned char own = CodeOf(c)) {
    if (n != 1 || codes[0] != own) Fail("a Windows-1252 character is not its own code", c);
  } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    if (n != 1 || codes[0] != '?') Fail("a control does not show as one '?'", c);
  }
  for (const StandIn &s : kStandIns) {
    if (c < s.first || c > s.last) continue;
    if (s.codes == nullptr) {
      if (n != 1 || (codes[0] != '-' && codes[0] != '|' && codes[0] != '+'))
        Fail("a box-drawing character is not '-', '|' or '+'", c);
    } else if (static_cast<size_t>(n) != std::strlen(s.codes) ||
               (n > 0 && std::memcmp(codes, s.codes, static_cast<size_t>(n)) != 0)) {
      Fail("a character lacks its promised stand-in", c);
    }
  }
  return n;
}

// ---- decoding ---------------------------------------------------------------------------

constexpr uint32_t kInvalid = 0xFFFFFFFFu; // a byte that is not UTF-8

// The well-formed UTF-8 sequence at p, or 0: the shortest form, no surrogates, at most
// U+10FFFF, checked by encoding the value again.
size_t DecodeOne(const unsigned char *p, size_t n, uint32_t *c) {
  if (p[0] < 0x80) {
    *c = p[0];
    return 1;
  }
  size_t length = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
  if (length == 0 || p[0] > 0xF4 || length > n) return 0;
  uint32_t v = p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (p[i] & 0x3F);
  }
  const size_t shortest = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
  if (shortest != length || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *c = v;
  return length;
}

std::vector<uint32_t> DecodeUtf8(const unsigned char *p, size_t n) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n;) {
    uint32_t c;
    const size_t k = DecodeOne(p + i, n - i, &c);
    out.push_back(k ? c : kInvalid);
    i += k ? k : 1;
  }
  return out;
}

// ---- the layout, a second way -----------------------------------------------------------

struct Cell {
  unsigned char code;
  unsigned bits;
  bool joined; // continues the character before it (a stand-in of several codes)
};

// One input line as the rules make it: its cells when they are certain, else the bounds
// of its width.
struct Line {
  std::vector<Cell> cells;
  bool certain = true;
  size_t low = 0, high = 0; // the width's bounds (both cells.size() when certain)
  bool endsByLineEnd;       // ended by LF, CR or CR LF (else by a form feed or the end)
  bool afterFormFeed;       // the rest of a line that a form feed cut
  bool formFeedAfter;       // a form feed follows it
};

// Width bounds along a line whose rules left a choice: the cursor and the widest it went.
// Once a backspace went back, a character may overstrike one of another width, which
// moves the rest of the line: each later character may then widen the line by, or narrow
// it by, up to kMaxCodes - 1 cells.
struct Bounds {
  size_t cursorLow = 0, cursorHigh = 0, widthLow = 0, widthHigh = 0;
  bool backed = false;
  size_t narrower = 0; // the most the line may have narrowed
  void Advance(size_t low, size_t high) {
    cursorLow += low;
    cursorHigh += high;
    widthLow = std::max(widthLow, cursorLow);
    widthHigh = std::max(widthHigh, cursorHigh);
    if (backed) {
      widthHigh += kMaxCodes - 1;
      narrower += kMaxCodes - 1;
    }
  }
  void Back() { // over one character of 1 to kMaxCodes cells
    cursorLow = cursorLow > kMaxCodes ? cursorLow - kMaxCodes : 0;
    if (cursorHigh) --cursorHigh;
    backed = true;
  }
  size_t Low() const { return widthLow - std::min(widthLow, narrower); }
  void Tab(size_t size) {
    cursorLow = (cursorLow / size + 1) * size;
    cursorHigh = (cursorHigh / size + 1) * size;
    widthLow = std::max(widthLow, cursorLow);
    widthHigh = std::max(widthHigh, cursorHigh);
  }
  // A step that may or may not happen: the cursor anywhere between.
  void Maybe(const Bounds &before) {
    cursorLow = std::min(cursorLow, before.cursorLow);
    cursorHigh = std::max(cursorHigh, before.cursorHigh);
    widthLow = std::min(widthLow, before.widthLow);
    widthHigh = std::max(widthHigh, before.widthHigh);
    backed = backed || before.backed;
    narrower = std::max(narrower, before.narrower);
  }
};

// The characters of one line: text, or steps of an escape sequence to drop.
struct Step {
  uint32_t c;
  enum { kText, kDropped, kEither } kind;
};

// Marks the escape sequences of a line: dropped where complete; where unfinished or
// broken, the ESC and what follows up to the break may be dropped or shown.
std::vector<Step> Escapes(const std::vector<uint32_t> &line) {
  std::vector<Step> steps;
  size_t i = 0;
  const size_t n = line.size();
  auto mark = [&](size_t from, size_t to, decltype(Step::kText) kind) {
    for (size_t k = from; k < to; ++k) steps.push_back({line[k], kind});
  };
  while (i < n) {
    if (line[i] != 0x1B) {
      steps.push_back({line[i++], Step::kText});
      continue;
    }
    const size_t start = i++;
    const uint32_t next = i < n ? line[i] : kInvalid;
    // A sequence cut short: it and the character that cut it may be dropped or shown,
    // unless that character is an ESC, which begins a sequence of its own.
    auto broken = [&] {
      if (i < n && line[i] != 0x1B) ++i;
      mark(start, i, Step::kEither);
    };
    if (next == '[') { // parameters and intermediates, then a final byte
      ++i;
      while (i < n && line[i] >= 0x20 && line[i] <= 0x3F) ++i;
      if (i < n && line[i] >= 0x40 && line[i] <= 0x7E) {
        mark(start, ++i, Step::kDropped);
      } else {
        broken();
      }
    } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
      ++i; // a string, up to BEL or ESC backslash
      bool ended = false;
      while (i < n) {
        if (line[i] == 0x07) {
          ended = true;
          ++i;
          break;
        }
        if (line[i] == 0x1B) {
          if (i + 1 < n && line[i + 1] == '\\') ended = true;
          if (ended) i += 2;
          break;
        }
        if (line[i] >= 0x80 && line[i] < 0xA0) break; // a C1 control: may end it
        ++i;
      }
      if (ended) {
        mark(start, i, Step::kDropped);
      } else {
        mark(start, n, Step::kEither);
        i = n;
      }
    } else if (next >= 0x20 && next <= 0x2F) { // intermediates, then a final byte
      while (i < n && line[i] >= 0x20 && line[i] <= 0x2F) ++i;
      if (i < n && line[i] >= 0x30 && line[i] <= 0x7E) {
        mark(start, ++i, Step::kDropped);
      } else {
        broken();
      }
    } else if (next >= 0x30 && next <= 0x7E) {
      mark(start, ++i, Step::kDropped);
    } else {
      broken();
    }
  }
  return steps;
}

// One input line (no line ends or form feeds in it) into cells on a cursor: a backspace
// moves it back over one character (all the cells of a stand-in), and the next character
// then overstrikes that one: the same again bold, over an underscore underlined, else
// in its place, whatever cells either takes.
void Build(const std::vector<uint32_t> &chars, size_t tabSize, Line *line) {
  std::vector<Cell> &cells = line->cells;
  size_t cursor = 0;
  Bounds b;
  bool shownInvalid = false;
  for (const Step &s : Escapes(chars)) {
    const Bounds before = b;
    if (s.kind == Step::kDropped) continue;
    if (s.kind == Step::kEither) line->certain = false;
    const uint32_t c = s.c;
    if (c == kInvalid) { // one or more '?' for a run of bytes that are not UTF-8
      line->certain = false;
      shownInvalid = shownInvalid || s.kind == Step::kText;
      b.Advance(0, 1);
    } else if (c == '\t') {
      const size_t stop = (cursor / tabSize + 1) * tabSize;
      while (cells.size() < stop) cells.push_back({' ', 0, false});
      cursor = stop;
      b.Tab(tabSize);
    } else if (c == '\b') {
      if (cursor == 0) line->certain = false;
      while (cursor > 0 && cells[--cursor].joined) continue;
      b.Back();
    } else if (c == 0x1B) { // an ESC shown after all
      line->certain = false;
      b.Advance(0, 1);
    } else if (text2pdf::IsCombiningMark(c)) {
      if (cursor == 0) {
        line->certain = false;
        b.Advance(0, 1);
      } else if (unsigned char composed = text2pdf::Compose(cells[cursor - 1].code, c)) {
        if (!HasGlyph(composed)) Fail("a composed letter has no glyph", c);
        cells[cursor - 1].code = composed;
      }
    } else {
      unsigned char codes[kMaxCodes];
      const int n = Codes(c, codes);
      if (cursor == cells.size()) {
        for (int k = 0; k < n; ++k) cells.push_back({codes[k], 0, k > 0});
      } else if (n > 0) { // overstrike the character under the cursor
        size_t span = 1;
        while (cursor + span < cells.size() && cells[cursor + span].joined) ++span;
        bool same = span == static_cast<size_t>(n);
        for (int k = 0; same && k < n; ++k) same = cells[cursor + k].code == codes[k];
        if (same) {
          for (int k = 0; k < n; ++k)
            cells[cursor + k].bits |= n == 1 && codes[0] == '_' ? kUnderline : kBold;
        } else {
          unsigned bits = cells[cursor].bits;
          if (span == 1 && cells[cursor].code == '_') bits |= kUnderline;
          cells.erase(cells.begin() + static_cast<long>(cursor),
                      cells.begin() + static_cast<long>(cursor + span));
          for (int k = 0; k < n; ++k)
            cells.insert(cells.begin() + static_cast<long>(cursor) + k, {codes[k], bits, k > 0});
        }
      }
      cursor += static_cast<size_t>(n);
      b.Advance(static_cast<size_t>(n), static_cast<size_t>(n));
    }
    if (s.kind == Step::kEither) b.Maybe(before);
  }
  // Bytes that are not UTF-8, outside escape sequences, give at least one '?'.
  if (shownInvalid) b.widthLow = std::max<size_t>(b.widthLow, 1);
  if (line->certain) {
    line->low = line->high = cells.size();
  } else {
    line->low = b.Low();
    line->high = b.widthHigh;
    cells.clear();
  }
}

// The input lines of the text: split at LF, CR LF, CR and form feeds first, then each
// decoded and built. A line that a form feed or the end of the text ends is there only
// when it has cells.
std::vector<Line> Lines(const unsigned char *text, size_t n, bool raw, size_t tabSize) {
  std::vector<Line> lines;
  size_t i = 0;
  if (!raw && n >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) i = 3;
  bool cut = false; // a form feed cut the line being read
  while (i <= n) {
    size_t end = i;
    while (end < n && text[end] != '\n' && text[end] != '\r' && text[end] != '\f') ++end;
    std::vector<uint32_t> chars;
    if (raw) {
      for (size_t k = i; k < end; ++k) {
        const unsigned char byte = text[k];
        chars.push_back(byte >= 0x80 && byte < 0xA0 && kHigh[byte - 0x80] ? kHigh[byte - 0x80]
                                                                          : byte);
      }
    } else {
      chars = DecodeUtf8(text + i, end - i);
    }
    Line line;
    line.endsByLineEnd = end < n && text[end] != '\f';
    line.afterFormFeed = cut;
    line.formFeedAfter = end < n && text[end] == '\f';
    Build(chars, tabSize, &line);
    if (line.endsByLineEnd || line.high > 0) {
      if (!line.endsByLineEnd && line.low == 0) line.certain = false; // there or not
      lines.push_back(line);
    } else if (line.formFeedAfter) {
      // a form feed with no line before it only asks for a page
      Line none;
      none.certain = true;
      none.endsByLineEnd = false;
      none.afterFormFeed = cut;
      none.formFeedAfter = true;
      none.low = none.high = SIZE_MAX; // no line, only the form feed
      lines.push_back(none);
    }
    if (end == n) break;
    if (text[end] == '\f') {
      cut = cut || line.high > 0;
      i = end + 1;
    } else {
      cut = false;
      i = end + (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n' ? 2 : 1);
    }
  }
  return lines;
}

size_t Digits(size_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// ---- the checks --------------------------------------------------------------------------

void CheckShape(const Layout &l, const LayoutSettings &s, size_t numberWidth) {
  if (l.PageCount() < 1) Fail("no page");
  if (l.pages[0] != 0) Fail("the first page does not begin at line 0");
  for (size_t p = 0; p < l.PageCount(); ++p) {
    if (l.pages[p + 1] < l.pages[p]) Fail("pages out of order", static_cast<long>(p));
    if (l.pages[p + 1] - l.pages[p] > static_cast<size_t>(s.lines))
      Fail("a page holds more lines than it has room for", static_cast<long>(p));
  }
  if (l.pages[l.PageCount()] != l.lines.size()) Fail("the pages do not end at the last line");
  // With line numbers, a line may hold more than its columns only when the number and its
  // space leave the text less than one column.
  const size_t most = s.lineNumbers ? std::max<size_t>(s.columns, numberWidth + 2) : s.columns;
  for (size_t i = 0; i < l.lines.size(); ++i) {
    const PageLine &line = l.lines[i];
    if (line.start > l.Cells() || line.length > l.Cells() - line.start)
      Fail("a line outside the cells", static_cast<long>(i));
    if (line.length > most) Fail("a line longer than its columns", static_cast<long>(line.length));
    for (size_t k = line.start; k < line.start + line.length; ++k) {
      if (!HasGlyph(l.text[k])) Fail("a code without a glyph reaches the library", l.text[k]);
      if (!l.attributes.empty() && (l.attributes[k] & ~(kBold | kUnderline)))
        Fail("unknown attribute bits", l.attributes[k]);
    }
  }
}

void CheckTranscoded(const char *encoding, const unsigned char *in, size_t n,
                     const unsigned char *out, size_t outLength) {
  std::vector<uint32_t> got = DecodeUtf8(out, outLength);
  for (uint32_t c : got)
    if (c == kInvalid) Fail("the text turned into UTF-8 is not well formed");
  std::vector<uint32_t> want;
  bool known = true;
  const std::string name = encoding ? encoding : "";
  if (name == "ISO-8859-1") {
    want.assign(in, in + n);
  } else if (name == "WINDOWS-1252") {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = in[i];
      want.push_back(b >= 0x80 && b < 0xA0 ? (kHigh[b - 0x80] ? kHigh[b - 0x80] : '?') : b);
    }
  } else if (name == "UTF-16LE" || name == "UTF-16BE" || encoding == nullptr ||
             (name == "UTF-16" && n >= 2 &&
              ((in[0] == 0xFF && in[1] == 0xFE) || (in[0] == 0xFE && in[1] == 0xFF)))) {
    bool little = name == "UTF-16LE";
    size_t at = 0;
    if (encoding == nullptr || name == "UTF-16") {
      little = in[0] == 0xFF;
      at = 2;
    }
    if ((n - at) % 2 != 0) known = false;
    for (size_t i = at; known && i + 1 < n; i += 2) {
      uint32_t u = little ? (in[i] | in[i + 1] << 8) : (in[i] << 8 | in[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
        const uint32_t v = little ? (in[i + 2] | in[i + 3] << 8) : (in[i + 2] << 8 | in[i + 3]);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          want.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      if (u >= 0xD800 && u <= 0xDFFF) known = false; // how many '?' is iconv's business
      want.push_back(u);
    }
  } else {
    known = false;
  }
  if (!known) return;
  // A byte-order mark kept at the front of the text turns into nothing later on.
  if (!got.empty() && got[0] == 0xFEFF && (want.empty() || want[0] != 0xFEFF))
    got.erase(got.begin());
  if (!want.empty() && want[0] == 0xFEFF && (got.empty() || got[0] != 0xFEFF))
    want.erase(want.begin());
  if (got != want) Fail("the text turned into UTF-8 is not the characters it encodes");
}

// Plain printable ASCII without tabs: each line comes back as it is, cut at the columns.
void CheckPlain(const Layout &l, const LayoutSettings &s, const unsigned char *text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!((text[i] >= 0x20 && text[i] < 0x7F) || text[i] == '\n' || text[i] == '\r')) return;
  std::vector<std::string> lines;
  for (size_t i = 0; i < n;) {
    size_t end = i;
    while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
    lines.emplace_back(reinterpret_cast<const char *>(text) + i, end - i);
    if (end == n) break;
    i = end + (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n' ? 2 : 1);
    if (i == n) break;
  }
  const size_t columns = static_cast<size_t>(s.columns);
  size_t at = 0;
  for (const std::string &want : lines) {
    size_t done = 0;
    do {
      if (at == l.lines.size()) Fail("plain text: fewer page lines than its lines need");
      const PageLine &line = l.lines[at++];
      const size_t piece = std::min(columns, want.size() - done);
      if (line.length != piece ||
          (piece > 0 && std::memcmp(l.text.data() + line.start, want.data() + done, piece) != 0))
        Fail("plain text does not come back as it is", static_cast<long>(at - 1));
      if (!l.attributes.empty())
        for (size_t k = 0; k < piece; ++k)
          if (l.attributes[line.start + k]) Fail("plain text has bold or underlined cells");
      done += piece;
    } while (done < want.size());
  }
  if (at != l.lines.size()) Fail("plain text: more page lines than its lines need");
  const size_t pages = std::max<size_t>(1, (at + s.lines - 1) / s.lines);
  if (l.PageCount() != pages) Fail("plain text: not the pages its lines need", l.PageCount());
}

// The layout against the second way: exact where every line is certain, else bounds.
void CheckAgainstModel(const Layout &l, const LayoutSettings &s, const std::vector<Line> &lines) {
  const size_t columns = static_cast<size_t>(s.columns);
  bool certain = true;
  size_t numbered = 0;
  for (const Line &line : lines) {
    certain = certain && line.certain;
    if (line.low != SIZE_MAX && !line.afterFormFeed) ++numbered;
  }
  const size_t width = s.lineNumbers ? Digits(numbered) : 0;
  const size_t field = s.lineNumbers ? width + 1 : 0;
  auto roomFor = [&](size_t f) { return f == 0 ? columns : columns > f ? columns - f : 1; };
  const size_t room = roomFor(field);
  auto pieces = [&](size_t cells, size_t r) { return cells == 0 ? 1 : (cells + r - 1) / r; };

  // Page lines, and pages: each stretch between form feeds fills whole pages; one with no
  // lines is one empty page, except after the last form feed, where it adds none. When
  // lines may or may not be there, so may their numbers' digits: the bounds take the
  // widest and the narrowest number field.
  const size_t widest =
      s.lineNumbers ? roomFor(Digits(std::max<size_t>(lines.size(), 1)) + 1) : room;
  const size_t narrowest = s.lineNumbers ? roomFor(2) : room;
  size_t low = 0, high = 0;
  for (const Line &line : lines) {
    if (line.low == SIZE_MAX) continue;
    const bool mayBeAbsent = !line.endsByLineEnd && line.low == 0;
    low += mayBeAbsent ? 0 : pieces(line.low, certain ? room : narrowest);
    high += pieces(line.high, certain ? room : widest);
  }
  if (l.lines.size() < low || l.lines.size() > high)
    Fail("the page lines are not as many as the lines need", static_cast<long>(l.lines.size()));
  if (!certain) return;

  size_t pages = 0, stretch = 0, formFeeds = 0;
  for (const Line &line : lines) {
    if (line.low != SIZE_MAX) stretch += pieces(line.cells.size(), room);
    if (line.formFeedAfter) {
      pages += std::max<size_t>(1, (stretch + s.lines - 1) / s.lines);
      stretch = 0;
      ++formFeeds;
    }
  }
  pages += stretch > 0 ? (stretch + s.lines - 1) / s.lines : formFeeds == 0 ? 1 : 0;
  if (l.PageCount() != pages)
    Fail("not the pages the lines need", static_cast<long>(l.PageCount()));
  if (l.lines.size() != low)
    Fail("not the page lines the lines need", static_cast<long>(l.lines.size()));

  // Every page line: its number field, then its cells and their attributes.
  size_t at = 0, number = 0;
  for (const Line &line : lines) {
    if (line.low == SIZE_MAX) continue;
    const bool first = !line.afterFormFeed;
    if (first) ++number;
    const size_t n = line.cells.size(), count = pieces(n, room);
    for (size_t piece = 0; piece < count; ++piece) {
      const PageLine &got = l.lines[at++];
      const size_t from = piece * room, length = std::min(room, n - from);
      if (got.length != field + length) Fail("a page line's length", static_cast<long>(at - 1));
      const unsigned char *cell = l.text.data() + got.start;
      if (field) {
        std::string want(field, ' ');
        if (piece == 0 && first) {
          const std::string digits = std::to_string(number);
          want.replace(width - digits.size(), digits.size(), digits);
        }
        if (std::memcmp(cell, want.data(), field) != 0)
          Fail("a line number field is not as it should be", static_cast<long>(at - 1));
      }
      for (size_t k = 0; k < length; ++k) {
        const Cell &want = line.cells[from + k];
        const unsigned bits = !l.attributes.empty() ? l.attributes[got.start + field + k] : 0;
        if (cell[field + k] != want.code)
          Fail("a cell is not as the rules make it", cell[field + k]);
        if (bits != want.bits) Fail("a cell's bold or underline is not as the rules make it", bits);
      }
    }
  }
}

// Lines cut, not wrapped: the same text laid out with truncate gives, in order, the first
// page line of every input line of the wrapped layout (one that does not go on from the
// line before), cell for cell, and none goes on; in the wrapped layout, a line that goes on
// has a line after it.
void CheckTruncated(const Layout &wrapped, const Layout &cut) {
  size_t at = 0;
  for (size_t i = 0; i < wrapped.lines.size(); ++i) {
    const PageLine &a = wrapped.lines[i];
    if (a.wrapped && i + 1 == wrapped.lines.size()) Fail("the last page line goes on");
    if (i > 0 && wrapped.lines[i - 1].wrapped) continue;
    if (at == cut.lines.size()) Fail("truncated: fewer page lines than input lines");
    const PageLine &b = cut.lines[at++];
    if (b.wrapped) Fail("truncated: a page line goes on", static_cast<long>(at - 1));
    if (a.length != b.length)
      Fail("truncated: a line is not its first piece", static_cast<long>(at - 1));
    for (size_t k = 0; k < a.length; ++k) {
      if (wrapped.text[a.start + k] != cut.text[b.start + k] ||
          wrapped.Attributes(a.start + k) != cut.Attributes(b.start + k))
        Fail("truncated: a cell differs from the wrapped line's", static_cast<long>(at - 1));
    }
  }
  if (at != cut.lines.size()) Fail("truncated: more page lines than input lines");
}

// ---- the grid with fonts --------------------------------------------------------------

// The canonical decomposition of UTF-8 text, in canonical order, as code points.
std::vector<uint32_t> Decomposed(const std::string &utf8) {
  utf8proc_uint8_t *out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(utf8.data()),
                   static_cast<utf8proc_ssize_t>(utf8.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE));
  if (n < 0) Fail("utf8proc cannot decompose well-formed text", static_cast<long>(n));
  std::vector<uint32_t> points = DecodeUtf8(out, static_cast<size_t>(n));
  std::free(out);
  return points;
}

void CheckGrid(const Layout &u, const Layout &plain, const LayoutSettings &s, size_t numberWidth,
               const unsigned char *text, size_t n) {
  using text2pdf::CellKind;
  const size_t field = s.lineNumbers ? numberWidth + 1 : 0;
  const size_t most = s.lineNumbers ? std::max<size_t>(s.columns, numberWidth + 2) : s.columns;
  std::string shown;
  for (size_t i = 0; i < u.lines.size(); ++i) {
    const PageLine &line = u.lines[i];
    if (line.start > u.Cells() || line.length > u.Cells() - line.start)
      Fail("unicode: a line outside the cells", static_cast<long>(i));
    const bool oneWide =
        line.length >= 2 && u.Character(line.start + line.length - 1) == Layout::kWideTail;
    if (line.length > most && !(oneWide && line.length - 2 <= field))
      Fail("unicode: a line longer than its columns", static_cast<long>(line.length));
    for (size_t k = line.start; k < line.start + line.length; ++k) {
      if (!HasGlyph(u.text[k])) Fail("unicode: a code without a glyph", u.text[k]);
      const uint32_t c = u.Character(k);
      if (c == Layout::kWideTail) {
        if (k == line.start) Fail("unicode: a line begins with half a wide character");
        const uint32_t head = u.Character(k - 1);
        if (head == 0 || head == Layout::kWideTail || text2pdf::CellKindOf(head) != CellKind::kWide)
          Fail("unicode: a wide tail after no wide character", static_cast<long>(head));
      } else if (c != 0) {
        if (u.text[k] != ' ') Fail("unicode: a character's cell holds a code", u.text[k]);
        if (CodeOf(c) != 0 && c >= 0x20)
          Fail("unicode: a Windows-1252 character in a cell of its own", c);
        const CellKind kind = text2pdf::CellKindOf(c);
        const bool tail = k + 1 < u.Cells() && u.Character(k + 1) == Layout::kWideTail;
        if (kind == CellKind::kWide ? !tail : tail)
          Fail("unicode: a character's cells are not its width", c);
        if (kind != CellKind::kNarrow && kind != CellKind::kWide && kind != CellKind::kCombining)
          Fail("unicode: an invisible character or control in a cell", c);
        AppendUtf8(shown, c);
      } else {
        AppendUtf8(shown, text2pdf::Windows1252Character(u.text[k]));
      }
      if (const std::u32string *marks = u.Marks(k)) {
        if (c == Layout::kWideTail) Fail("unicode: marks over half a wide character");
        for (char32_t m : *marks) {
          if (text2pdf::CellKindOf(m) != CellKind::kCombining)
            Fail("unicode: a mark that is none", static_cast<long>(m));
          AppendUtf8(shown, m);
        }
      }
    }
  }

  // Windows-1252 text alone: as without fonts.
  const std::vector<uint32_t> points = DecodeUtf8(text, n);
  bool windows1252 = !s.raw, accountable = !s.raw && !s.lineNumbers;
  for (uint32_t c : points) {
    if (c == kInvalid) {
      windows1252 = accountable = false;
      break;
    }
    if (c == '\t' || c == '\b' || c == 0x1B) accountable = false;
    if (c >= 0x80 && CodeOf(c) == 0) windows1252 = false;
  }
  if (s.raw || windows1252) {
    if (u.text != plain.text || u.attributes != plain.attributes || !u.characters.empty() ||
        !u.marks.empty() || u.lines.size() != plain.lines.size())
      Fail("unicode: Windows-1252 text is not laid out as without fonts");
  }
  if (!accountable) return;
  std::string want;
  for (size_t i = 0; i < points.size(); ++i) {
    const uint32_t c = points[i];
    if (i == 0 && c == 0xFEFF) continue; // a byte-order mark in front is no text
    if (c == '\n' || c == '\r' || c == '\f') continue;
    if (CodeOf(c) == 0 && text2pdf::CellKindOf(c) == CellKind::kInvisible) continue;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      want += '?';
      continue;
    }
    AppendUtf8(want, c);
  }
  if (Decomposed(shown) != Decomposed(want))
    Fail("unicode: the page lines do not show the text's characters");
}

// The fonts of the system's configuration, looked for once per process (and released at
// its end, before the leak check).
text2pdf::FontFinder &SystemFinder() {
  static text2pdf::FontFinder finder;
  static const bool opened = finder.Open("monospace");
  (void)opened;
  return finder;
}

void CheckFallback(const Layout &u) {
  text2pdf::FontFinder &finder = SystemFinder();
  text2pdf::FontPlan plan(finder);
  plan.Note(u);
  int32_t next = 2, failure = 0;
  if (!plan.Embed([&next](const unsigned char *, size_t) { return next++; }, &failure))
    Fail("fallback: the fonts could not be chosen");
  const bool replacement = finder.Find(0xFFFD).found();
  size_t missing = 0;
  text2pdf::LinePieces pieces;
  for (const PageLine &line : u.lines) {
    text2pdf::CutLine(u, line, plan, &pieces);
    std::vector<int> covered(line.length, 0);
    for (const text2pdf::CourierPiece &piece : pieces.courier) {
      for (size_t k = 0; k < piece.codes.size(); ++k) {
        const size_t cell = line.start + piece.column + k;
        if (piece.column + k >= line.length) Fail("fallback: a Courier piece past its line");
        covered[piece.column + k]++;
        const uint32_t c = u.Character(cell);
        if (c == 0 && static_cast<unsigned char>(piece.codes[k]) != u.text[cell])
          Fail("fallback: a Courier cell that is not its code", static_cast<long>(cell));
        if (c != 0 && (piece.codes[k] != '?' || finder.Find(c).found() || replacement))
          Fail("fallback: a character set in Courier though a font draws it", c);
        if (c != 0) ++missing;
      }
    }
    for (const text2pdf::GlyphRun &run : pieces.runs) {
      const std::vector<uint32_t> drawn =
          DecodeUtf8(reinterpret_cast<const unsigned char *>(run.text.data()), run.text.size());
      if (drawn.size() != run.glyphs.size()) Fail("fallback: a run's text is not one per glyph");
      if (run.mark) {
        if (!finder.Find(drawn[0]).found()) Fail("fallback: a mark drawn with no font", drawn[0]);
        continue;
      }
      size_t column = run.column;
      for (uint32_t c : drawn) {
        if (column >= line.length) Fail("fallback: a run past its line");
        const uint32_t own = u.Character(line.start + column);
        covered[column]++;
        const bool wide =
            column + 1 < line.length && u.Character(line.start + column + 1) == Layout::kWideTail;
        if (wide) covered[column + 1]++;
        if (own == 0) {
          // A space of Courier's between glyphs, drawn as their font's space.
          if (c != ' ' || u.text[line.start + column] != ' ')
            Fail("fallback: a Courier cell in a glyph run", static_cast<long>(c));
        } else if (finder.Find(own).found() ? c != own : c != 0xFFFD) {
          Fail("fallback: a cell drawn as another character", own);
        }
        if (c == 0xFFFD && own != 0xFFFD) ++missing;
        column += wide ? 2 : 1;
      }
    }
    for (size_t k = 0; k < line.length; ++k) {
      const bool tail = u.Character(line.start + k) == Layout::kWideTail;
      if (covered[k] != 1 && !(tail && covered[k] <= 1))
        Fail("fallback: a cell drawn other than once", static_cast<long>(k));
    }
    for (size_t k = 0; k < line.length; ++k) {
      if (const std::u32string *marks = u.Marks(line.start + k)) {
        for (char32_t m : *marks) {
          if (!finder.Find(m).found()) ++missing;
        }
      }
    }
  }
  if (missing != plan.Missing())
    Fail("fallback: not the count of characters with no font", static_cast<long>(plan.Missing()));
}

} // namespace

// AddressSanitizer's settings for this target, whoever runs it (an ASAN_OPTIONS of the
// caller's own wins): as for the interface target, a 64 MB quarantine and free pages given
// back every half second. Run for 90 s from a campaign's corpus, a worker peaked at 754 MB
// with the sanitizer's defaults and at 213 MB with these, at the same speed: the freed
// blocks of the layout's and this file's growing arrays stay resident in the allocator's
// size classes.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "quarantine_size_mb=64:allocator_release_to_os_interval_ms=500";
}

// A page of a layout, one string per line: its flags, then per cell its code, attributes,
// own character and marks.
std::vector<std::string> DescribePage(const Layout &layout, size_t p) {
  std::vector<std::string> page;
  for (size_t i = layout.pages[p]; i < layout.pages[p + 1]; i++) {
    const text2pdf::PageLine &line = layout.lines[i];
    std::string d(1, static_cast<char>((line.wrapped ? 1 : 0) | (line.own ? 2 : 0)));
    for (size_t c = line.start; c < line.start + line.length; c++) {
      d += static_cast<char>(layout.text[c]);
      d += static_cast<char>(layout.Attributes(c));
      const char32_t shown = layout.Character(c);
      d.append(reinterpret_cast<const char *>(&shown), sizeof shown);
      if (const std::u32string *marks = layout.Marks(c))
        d.append(reinterpret_cast<const char *>(marks->data()), marks->size() * sizeof(char32_t));
      d += '|';
    }
    page.push_back(d);
  }
  return page;
}

class StreamCheck : public text2pdf::PageSink {
public:
  StreamCheck(const Layout &whole, size_t group, bool oneAtATime)
      : whole_(whole), group_(group), oneAtATime_(oneAtATime) {}
  size_t TakePages(const Layout &layout, bool last) override {
    if (!last && layout.PageCount() < group_) Fail("pages handed on before the group is complete");
    const size_t take = last || !oneAtATime_ ? layout.PageCount() : 1;
    for (size_t p = 0; p < take; p++, page_++) {
      if (page_ >= whole_.PageCount())
        Fail("more pages handed on than laid out", static_cast<long>(page_));
      if (DescribePage(layout, p) != DescribePage(whole_, page_))
        Fail("a page handed on differs from the whole layout's", static_cast<long>(page_));
    }
    if (last) {
      if (page_ != whole_.PageCount())
        Fail("fewer pages handed on than laid out", static_cast<long>(page_));
      if (layout.dropped + layout.Cells() != whole_.Cells()) Fail("cells lost");
    }
    return take;
  }
  void DropCharacters(const char32_t *c, size_t n) override {
    characters_.insert(characters_.end(), c, c + n);
  }
  void DropMarks(const std::u32string &m) override { marks_ += m; }
  void Finish() const {
    if (characters_ != whole_.characters) Fail("the characters dropped are not the layout's");
    std::u32string marks;
    for (const auto &entry : whole_.marks) marks += entry.second;
    if (marks_ != marks) Fail("the marks dropped are not the layout's");
  }

private:
  const Layout &whole_;
  size_t group_;
  bool oneAtATime_;
  size_t page_ = 0;
  std::vector<char32_t> characters_;
  std::u32string marks_;
};

// Takes every page, looking at none.
class Drain : public text2pdf::PageSink {
public:
  size_t TakePages(const Layout &layout, bool) override { return layout.PageCount(); }
};

// Lays the text out a few pages at a time, with the line numbers' width the whole layout
// ended with, and checks the pages against it.
void CheckStreamed(const Layout &whole, const unsigned char *text, size_t n,
                   const LayoutSettings &s, size_t group, bool oneAtATime) {
  const std::string_view input(reinterpret_cast<const char *>(text), n);
  text2pdf::PageStreamSettings stream;
  stream.group = group;
  stream.numberWidth = text2pdf::GuessNumberWidth(input, s);
  if (stream.numberWidth > 0) { // the width the command takes, from a first run
    Drain drain;
    const size_t numbered = text2pdf::LayOutPages(input, s, stream, drain);
    if (numbered > 0 && text2pdf::NumberWidth(numbered) != stream.numberWidth)
      stream.numberWidth = text2pdf::NumberWidth(numbered);
  }
  StreamCheck check(whole, group, oneAtATime);
  text2pdf::LayOutPages(input, s, stream, check);
  check.Finish();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  LayoutSettings s;
  s.tabSize = 1 + data[0] % 16;
  s.columns = data[1] & 0x80 ? kColumns[(data[1] & 0x7F) % (sizeof kColumns / sizeof kColumns[0])]
                             : 1 + data[1];
  s.lines =
      data[2] & 0x80 ? kLines[(data[2] & 0x7F) % (sizeof kLines / sizeof kLines[0])] : 1 + data[2];
  s.raw = data[3] & 1;
  s.lineNumbers = (data[3] >> 1) & 1;
  const char *encoding = s.raw ? nullptr : kEncodings[(data[3] >> 2) & 7];
  const unsigned char *text = data + 4;
  size_t n = size - 4;

  char buffer[160];
  std::snprintf(buffer, sizeof buffer,
                " [tab %d, columns %d, lines %d, raw %d, numbers %d, encoding %s, %zu bytes]",
                s.tabSize, s.columns, s.lines, static_cast<int>(s.raw),
                static_cast<int>(s.lineNumbers), encoding ? encoding : "-", n);
  context = buffer;

  std::string utf8;
  bool converted = false;
  if (!s.raw && (encoding != nullptr || n >= 2)) {
    const text2pdf::Transcoded r = text2pdf::ToUtf8(
        encoding, std::string_view(reinterpret_cast<const char *>(text), n), &utf8);
    if (r == text2pdf::Transcoded::kUnknownEncoding) Fail("ToUtf8 did not know the encoding");
    converted = r == text2pdf::Transcoded::kConverted;
    if (converted)
      CheckTranscoded(encoding, text, n, reinterpret_cast<const unsigned char *>(utf8.data()),
                      utf8.size());
  }
  const unsigned char *laid =
      converted ? reinterpret_cast<const unsigned char *>(utf8.data()) : text;
  const size_t laidLength = converted ? utf8.size() : n;

  const Layout layout =
      text2pdf::LayOut(std::string_view(reinterpret_cast<const char *>(laid), laidLength), s);

  const std::vector<Line> lines = Lines(laid, laidLength, s.raw, static_cast<size_t>(s.tabSize));
  if (Tracing()) {
    for (size_t i = 0; i < layout.lines.size(); ++i) {
      std::fprintf(stderr, "page line %zu: \"", i);
      std::fwrite(layout.text.data() + layout.lines[i].start, 1, layout.lines[i].length, stderr);
      std::fprintf(stderr, "\"\n");
    }
    std::fprintf(stderr, "pages at:");
    for (size_t p = 0; p <= layout.PageCount(); ++p) std::fprintf(stderr, " %zu", layout.pages[p]);
    std::fprintf(stderr, "\n");
    for (const Line &line : lines) {
      std::string cells;
      for (const Cell &c : line.cells) cells += static_cast<char>(c.code);
      std::fprintf(
          stderr, "line %s%s%s width %zu-%zu: \"%s\"\n", line.certain ? "" : "(uncertain) ",
          line.afterFormFeed ? "(after form feed) " : "",
          line.formFeedAfter ? "(form feed after) " : "", line.low, line.high, cells.c_str());
    }
  }
  // The widest the line numbers can be: one for every line there may be.
  CheckShape(layout, s, Digits(std::max<size_t>(lines.size(), 1)));
  if (!s.lineNumbers) CheckPlain(layout, s, laid, laidLength);
  CheckAgainstModel(layout, s, lines);

  LayoutSettings cut = s;
  cut.truncate = true;
  const Layout truncated =
      text2pdf::LayOut(std::string_view(reinterpret_cast<const char *>(laid), laidLength), cut);
  CheckShape(truncated, cut, Digits(std::max<size_t>(lines.size(), 1)));
  CheckTruncated(layout, truncated);

  LayoutSettings unicode = s;
  unicode.unicode = true;
  const Layout grid =
      text2pdf::LayOut(std::string_view(reinterpret_cast<const char *>(laid), laidLength), unicode);
  CheckGrid(grid, layout, unicode, Digits(std::max<size_t>(lines.size(), 1)), laid, laidLength);
  const size_t group = 1 + static_cast<size_t>(data[3] >> 6) % 3;
  const bool oneAtATime = (data[0] & 0x10) != 0;
  CheckStreamed(layout, laid, laidLength, s, group, oneAtATime);
  CheckStreamed(grid, laid, laidLength, unicode, group, oneAtATime);
  if ((data[3] >> 5) & 1) CheckFallback(grid);
  return 0;
}

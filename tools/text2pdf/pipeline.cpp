// pipeline.cpp - the text of one input laid out as pages of lines
//
// One pass over the bytes. Each input line (ended by LF, CR LF or CR) is built as a run of
// cells at the end of the layout's text, one Windows-1252 code per cell, with a cursor
// where the next code goes: at the end of the run, or on an earlier cell after a
// backspace, which the next code then overstrikes. A tab is expanded there into the spaces
// it stands for. Once the line is complete it is cut into page lines of at most the
// settings' columns, which point into that run, and those go on the pages in order. A form
// feed ends the line it interrupts and starts a new page.
//
// With unicode, a character Windows-1252 lacks takes the cells the grid gives it (one, or
// two for a wide one, the second joined to the first as a stand-in's cells are), and
// beside the cells the layout keeps which character each shows; a combining mark that
// composes with the character before it into one that has a code or a cell of its own
// replaces it, any other is kept with that character's cell and drawn over it. A line is
// cut before a wide character that would not fit.
#include "pipeline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cell_width.h"
#include "characters.h"

namespace text2pdf {
namespace {

// What the reader hands on for a byte that does not begin well-formed UTF-8: beyond
// Unicode, so that it shows as '?' whatever fonts there are.
constexpr char32_t kNotUtf8 = 0x110000;

// Moves n cells of a side array of the layout (none when it is not in use).
template <class T>
void MoveCells(std::vector<T> &cells, std::size_t to, std::size_t from, std::size_t n) {
  if (!cells.empty() && n > 0) std::memmove(cells.data() + to, cells.data() + from, n * sizeof(T));
}

// Where the reader is in an escape sequence. Everything from the ESC to the sequence's end
// is dropped. A character that cannot belong to the sequence (a control, anything outside
// ASCII) ends it early and is taken as text again; a string (ESC ]) takes any character up
// to its end. A line end or form feed ends every sequence.
enum class Escape {
  kPlain,        // text
  kEscape,       // after ESC
  kControlSeq,   // ESC [ parameters and intermediates, up to a final byte 0x40 to 0x7E
  kIntermediate, // ESC and bytes 0x20 to 0x2F, up to a final byte 0x30 to 0x7E
  kControlStr,   // ESC ] (and ESC P, X, ^, _) up to BEL or ESC \, within the line
  kStringEscape, // ESC inside such a string
};

class Builder {
public:
  Builder(const LayoutSettings &settings, std::size_t numberWidth, Layout &out,
          PageSink *sink = nullptr, std::size_t group = 1)
      : settings_(settings), out_(out), numberWidth_(numberWidth), sink_(sink), group_(group) {}

  void Build(std::string_view text);
  std::size_t Numbered() const { return numbered_; }

private:
  std::size_t Cells() const { return out_.text.size(); }
  void Resize(std::size_t cells);
  void SyncSides();
  void AddAttributes(std::size_t index, unsigned char bits);
  void SetCharacter(std::size_t index, char32_t character);
  void AddMark(std::size_t index, char32_t mark);
  char32_t Shown(std::size_t index) const;
  const std::u32string *MarksOf(std::size_t index) const;
  void KeepLineCells();
  void AppendCells(unsigned char code, std::size_t n);
  bool IsJoined(std::size_t index) const;
  void SetJoined(std::size_t index, bool joined);
  void ResizeCharacter(std::size_t index, std::size_t m, std::size_t n);
  void AppendCharacter(const unsigned char *codes, std::size_t n, char32_t character);
  std::size_t AppendOwnCharacters(const unsigned char *p, std::size_t avail);
  void PutCodes(const unsigned char *codes, std::size_t n, char32_t character = 0);
  bool PutUnicode(char32_t c);
  void PutMark(char32_t mark);
  std::size_t PieceLength(std::size_t start, std::size_t end, std::size_t width) const;
  void PutTab();
  void NewPage();
  void PutLine(std::size_t start, std::size_t length, bool wrapped);
  void PutNumber(std::size_t at, std::size_t number);
  void EndNumberedLine();
  void EndLine();
  void FormFeed();
  void PutCharacter(char32_t c);
  void Flow();
  void Drop(std::size_t pages);

  const LayoutSettings &settings_;
  Layout &out_;
  std::size_t lineStart_ = 0; // the first cell of the input line being built
  std::size_t cursor_ = 0;    // where the next code goes: the end, or before after backspace
  bool continuation_ = false; // the line is the rest of one that a form feed cut: no number
  int pageLines_ = 0;         // lines on the current page so far
  bool breakPending_ = false; // a form feed asked for a new page before the next line
  Escape escape_ = Escape::kPlain;
  std::size_t numberWidth_;  // digits of the line numbers; 0: none
  std::size_t numbered_ = 0; // input lines numbered so far
  // Which cells of the line continue a character of several codes (a stand-in such as
  // "->"), so that a backspace steps back over the whole character: joined_[k] for the
  // cell lineStart_ + k, as far as set (0 beyond), only once a line has one.
  std::vector<unsigned char> joined_;
  std::vector<std::size_t> pieces_; // the page lines' lengths of a numbered line
  // What the cells of the line show other than their codes (chars_[k] for the cell
  // lineStart_ + k; empty while none does), and the marks over them (marks_[k]: 0, or 1 +
  // the index in markText_; empty while there are none). A line's are kept in the layout
  // when it ends.
  std::vector<char32_t> chars_;
  std::vector<std::uint32_t> marks_;
  std::vector<std::u32string> markText_;
  PageSink *sink_;    // takes the pages as they are complete; nullptr: all are kept
  std::size_t group_; // pages to gather before the sink takes them
};

// Makes the line's text (and what is kept beside it, once there is any) the given size.
void Builder::Resize(std::size_t cells) {
  out_.text.resize(cells);
  SyncSides();
}

// Makes what is kept beside the text, where it is in use, as long as the text; new cells
// have no attributes, show their codes and carry no marks.
void Builder::SyncSides() {
  const std::size_t cells = out_.text.size();
  if (!out_.attributes.empty()) out_.attributes.resize(cells);
  if (!chars_.empty()) chars_.resize(cells - lineStart_);
  if (!marks_.empty()) marks_.resize(cells - lineStart_);
}

// Gives the cell at index attribute bits, making the attributes on first use.
void Builder::AddAttributes(std::size_t index, unsigned char bits) {
  if (out_.attributes.empty()) out_.attributes.assign(out_.text.size(), 0);
  out_.attributes[index] |= bits;
  out_.attributed = true;
}

// Makes the cell at index show a character other than its code (0: its code), and drops
// the marks it carried.
void Builder::SetCharacter(std::size_t index, char32_t character) {
  const std::size_t k = index - lineStart_;
  if (chars_.empty()) {
    if (character == 0) return;
    chars_.assign(Cells() - lineStart_, 0);
  }
  chars_[k] = character;
  if (!marks_.empty()) marks_[k] = 0;
}

// Adds a mark to those drawn over the cell at index.
void Builder::AddMark(std::size_t index, char32_t mark) {
  const std::size_t k = index - lineStart_;
  if (marks_.empty()) marks_.assign(Cells() - lineStart_, 0);
  if (marks_[k] == 0) {
    markText_.emplace_back();
    marks_[k] = static_cast<std::uint32_t>(markText_.size());
  }
  markText_[marks_[k] - 1] += mark;
}

// What the cell at index of the line shows other than its code: 0, a character, kWideTail.
char32_t Builder::Shown(std::size_t index) const {
  const std::size_t k = index - lineStart_;
  return k < chars_.size() ? chars_[k] : 0;
}

// The marks over the cell at index of the line, or nullptr.
const std::u32string *Builder::MarksOf(std::size_t index) const {
  const std::size_t k = index - lineStart_;
  return k < marks_.size() && marks_[k] != 0 ? &markText_[marks_[k] - 1] : nullptr;
}

// Keeps what the cells of the ended line show in the layout, and starts the next line
// with none.
void Builder::KeepLineCells() {
  if (!chars_.empty()) {
    out_.segments.push_back({lineStart_, chars_.size(), out_.characters.size()});
    out_.characters.insert(out_.characters.end(), chars_.begin(), chars_.end());
    chars_.clear();
  }
  if (!marks_.empty()) {
    for (std::size_t k = 0; k < marks_.size(); k++) {
      if (marks_[k] != 0) out_.marks[lineStart_ + k] = std::move(markText_[marks_[k] - 1]);
    }
    marks_.clear();
    markText_.clear();
  }
}

// Appends n cells of one code, with no attributes, at the end of the text.
void Builder::AppendCells(unsigned char code, std::size_t n) {
  out_.text.insert(out_.text.end(), n, code);
  SyncSides();
}

// Whether the cell at index continues the character before it.
bool Builder::IsJoined(std::size_t index) const {
  const std::size_t k = index - lineStart_;
  return k < joined_.size() && joined_[k] != 0;
}

// Records whether the cell at index continues the character before it.
void Builder::SetJoined(std::size_t index, bool joined) {
  const std::size_t k = index - lineStart_;
  if (k >= joined_.size()) {
    if (!joined) return;
    joined_.resize(k + 1);
  }
  joined_[k] = joined ? 1 : 0;
}

// Makes the m cells of the character at index n cells, moving the rest of the line (and
// what joined_ says of it) along.
void Builder::ResizeCharacter(std::size_t index, std::size_t m, std::size_t n) {
  if (n == m) return;
  const std::size_t cells = Cells();
  const std::size_t tail = cells - (index + m);
  const std::size_t line = cells - lineStart_, k = index - lineStart_;
  if (joined_.size() < line) joined_.resize(line);
  if (n > m) {
    Resize(cells + (n - m));
    joined_.resize(line + (n - m));
  }
  MoveCells(out_.text, index + n, index + m, tail);
  MoveCells(out_.attributes, index + n, index + m, tail);
  MoveCells(chars_, k + n, k + m, tail);
  MoveCells(marks_, k + n, k + m, tail);
  MoveCells(joined_, k + n, k + m, tail);
  if (n < m) {
    Resize(cells - (m - n));
    joined_.resize(line - (m - n));
  }
}

// Appends the n codes of one character at the end of the line, where the cursor is, and
// moves the cursor past them: what PutCodes does there, without the overstrike's steps.
// Most characters go here, so each array beside the text grows by the character's cells
// at once rather than through the setters of single cells.
void Builder::AppendCharacter(const unsigned char *codes, std::size_t n, char32_t character) {
  const std::size_t k = Cells() - lineStart_; // the character's first cell in the line
  // A cell at a time: a character has at most a few, and push_back stays inline where
  // inserting several calls out of line.
  for (std::size_t i = 0; i < n; i++) out_.text.push_back(codes[i]);
  if (!out_.attributes.empty()) {
    for (std::size_t i = 0; i < n; i++) out_.attributes.push_back(0);
  }
  if (!marks_.empty()) {
    for (std::size_t i = 0; i < n; i++) marks_.push_back(0);
  }
  if (character != 0) {
    // The cells before show their codes, when none showed more till now.
    if (chars_.size() < k) chars_.resize(k);
    chars_.push_back(character);
    for (std::size_t i = 1; i < n; i++) chars_.push_back(Layout::kWideTail);
  } else if (!chars_.empty()) {
    for (std::size_t i = 0; i < n; i++) chars_.push_back(0);
  }
  if (n > 1) {
    // joined_ never reaches past the line's end: it covers the cells before, as far as set.
    if (joined_.size() < k) joined_.resize(k);
    joined_.push_back(0);
    for (std::size_t i = 1; i < n; i++) joined_.push_back(1);
  }
  cursor_ = Cells();
}

// Appends the characters of the UTF-8 from p on (at most avail bytes) that take cells of
// their own, narrow or wide, as PutUnicode puts them one by one at the end of the line,
// for as long as they follow each other; returns the bytes they took. They are gathered a
// batch at a time so that each array beside the text grows once for all their cells.
std::size_t Builder::AppendOwnCharacters(const unsigned char *p, std::size_t avail) {
  constexpr std::size_t kBatch = 64;
  char32_t batch[kBatch];
  bool wide[kBatch];
  std::size_t used = 0, n = 0, cells = 0;
  bool anyWide = false;
  while (n < kBatch && used < avail && p[used] >= 0x80) {
    char32_t c;
    const std::size_t length = Utf8Sequence(p + used, avail - used, &c);
    if (length == 0 || (c <= kLastWindows1252Character && Windows1252Code(c) != 0))
      break; // the character rules take it
    const CellKind kind = CellKindOf(c);
    if (kind != CellKind::kNarrow && kind != CellKind::kWide) break; // a mark, or none
    batch[n] = c;
    wide[n] = kind == CellKind::kWide;
    anyWide = anyWide || wide[n];
    cells += wide[n] ? 2 : 1;
    n++;
    used += length;
  }
  if (n == 0) return 0;
  const std::size_t k = Cells() - lineStart_; // the first cell of the batch in the line
  out_.text.resize(out_.text.size() + cells, ' ');
  if (!out_.attributes.empty()) out_.attributes.resize(out_.text.size());
  if (!marks_.empty()) marks_.resize(k + cells);
  chars_.resize(k + cells); // the cells before show their codes, when none showed more
  char32_t *shown = chars_.data() + k;
  for (std::size_t i = 0; i < n; i++) {
    *shown++ = batch[i];
    if (wide[i]) *shown++ = Layout::kWideTail;
  }
  if (anyWide) {
    // A wide character's second cell is joined to its first.
    joined_.resize(k + cells);
    unsigned char *joined = joined_.data() + k;
    for (std::size_t i = 0; i < n; i++) {
      *joined++ = 0;
      if (wide[i]) *joined++ = 1;
    }
  }
  cursor_ = Cells();
  return used;
}

// Puts the n codes of one character at the cursor and moves it on; a character other than
// 0 is what the cells show instead (its first cell; the others are its wide tail). On an
// earlier character (after a backspace) they overstrike it as a typewriter would: the
// same character again makes it bold, over or under an underscore underlined; any other
// character replaces it, whatever cells either takes.
void Builder::PutCodes(const unsigned char *codes, std::size_t n, char32_t character) {
  unsigned char bits = 0;
  const std::size_t at = cursor_;
  if (at < Cells() && Shown(at) == Layout::kWideTail) {
    // A tab stopped on the second half of a wide character: the character is gone, as on
    // a terminal, its first half left blank and its second a cell of its own.
    out_.text[at - 1] = ' ';
    SetCharacter(at - 1, 0);
    SetCharacter(at, 0);
    SetJoined(at, false);
  }
  if (at < Cells()) { // the cells of the character overstruck
    std::size_t span = 1;
    while (at + span < Cells() && IsJoined(at + span)) span++;
    if (span == n && std::memcmp(out_.text.data() + at, codes, n) == 0 && Shown(at) == character) {
      bits = n == 1 && codes[0] == '_' && character == 0 ? kUnderline : kBold;
      for (std::size_t i = 0; i < n; i++) AddAttributes(at + i, bits);
      cursor_ += n;
      return;
    }
    if (span == 1 && out_.text[at] == '_' && Shown(at) == 0) bits = kUnderline;
    bits |= out_.Attributes(at);
    ResizeCharacter(at, span, n);
  } else {
    AppendCharacter(codes, n, character);
    return;
  }
  for (std::size_t i = 0; i < n; i++) {
    out_.text[at + i] = codes[i];
    if (!out_.attributes.empty()) out_.attributes[at + i] = 0;
    if (bits != 0) AddAttributes(at + i, bits);
    SetCharacter(at + i, character == 0 ? 0 : i == 0 ? character : Layout::kWideTail);
    SetJoined(at + i, i > 0);
  }
  cursor_ = at + n;
}

// Takes a character the unicode way when that differs from the character rules': one
// Windows-1252 lacks (no control). Returns false when the rules take it.
bool Builder::PutUnicode(char32_t c) {
  if (c > 0x10FFFF || Windows1252Code(c) != 0) return false;
  const CellKind kind = CellKindOf(c);
  switch (kind) {
  case CellKind::kControl:
    return false;
  case CellKind::kInvisible:
    return true;
  case CellKind::kCombining:
    PutMark(c);
    return true;
  case CellKind::kNarrow:
  case CellKind::kWide:
    break;
  }
  static constexpr unsigned char kBlank[2] = {' ', ' '};
  PutCodes(kBlank, static_cast<std::size_t>(CellsOf(kind)), c);
  return true;
}

// A combining mark, onto the character before the cursor: composed with it where that
// makes a Windows-1252 letter (as without fonts) or a character of as many cells, else
// drawn over it. With no character before it in the line, it takes a cell of its own.
void Builder::PutMark(char32_t mark) {
  if (cursor_ == lineStart_) {
    static constexpr unsigned char kBlank = ' ';
    PutCodes(&kBlank, 1, mark);
    return;
  }
  std::size_t base = cursor_ - 1;
  while (base > lineStart_ && IsJoined(base)) base--;
  const char32_t shown = Shown(base);
  const bool bare = MarksOf(base) == nullptr;
  if (shown == 0 && bare) {
    if (const unsigned char code = Compose(out_.text[base], mark)) {
      out_.text[base] = code;
      return;
    }
  }
  const char32_t baseCharacter = shown != 0 ? shown : Windows1252Character(out_.text[base]);
  const char32_t composed = bare ? ComposedCharacter(baseCharacter, mark) : 0;
  if (composed != 0 && Windows1252Code(composed) == 0) {
    const CellKind now = CellKindOf(composed), before = CellKindOf(baseCharacter);
    if ((now == CellKind::kWide) == (before == CellKind::kWide) &&
        (now == CellKind::kNarrow || now == CellKind::kWide)) {
      out_.text[base] = ' ';
      SetCharacter(base, composed);
      return;
    }
  }
  AddMark(base, mark);
}

// The length of the page line that begins at cell start of an input line that ends at
// end, in width cells: all that is left when it fits; else width cells, one less when the
// last would be the first half of a wide character (which begins the next line), or the
// whole wide character alone when width is a single cell.
std::size_t Builder::PieceLength(std::size_t start, std::size_t end, std::size_t width) const {
  if (end - start <= width) return end - start;
  if (Shown(start + width) != Layout::kWideTail) return width;
  return width > 1 ? width - 1 : 2;
}

// A tab: the cursor moves on to the next multiple of the tab size in the input line;
// spaces fill what it passes beyond the end.
void Builder::PutTab() {
  const auto size = static_cast<std::size_t>(settings_.tabSize);
  const std::size_t stop = lineStart_ + ((cursor_ - lineStart_) / size + 1) * size;
  if (stop > Cells()) AppendCells(' ', stop - Cells());
  cursor_ = stop;
}

void Builder::NewPage() {
  out_.pages.push_back(out_.lines.size());
  pageLines_ = 0;
  breakPending_ = false;
}

// Puts one page line on the current page, starting a new page first when the current one
// is full or a form feed asked for one.
void Builder::PutLine(std::size_t start, std::size_t length, bool wrapped) {
  if (breakPending_ || pageLines_ == settings_.lines) NewPage();
  // Whether some of the line's cells of chars_ or marks_ (as far as either reaches) is set.
  const std::size_t from = start - lineStart_, to = from + length;
  const auto anySet = [from, to](const auto &cells) {
    const std::size_t end = std::min(to, cells.size());
    return from < end && std::any_of(cells.begin() + static_cast<std::ptrdiff_t>(from),
                                     cells.begin() + static_cast<std::ptrdiff_t>(end),
                                     [](auto v) { return v != 0; });
  };
  const bool own = anySet(chars_) || anySet(marks_);
  out_.lines.push_back({start, length, wrapped && !settings_.truncate, own});
  pageLines_++;
}

// Writes the line number field at text[at]: the number right-aligned in the number width
// and a space, or only spaces for number 0.
void Builder::PutNumber(std::size_t at, std::size_t number) {
  unsigned char *field = out_.text.data() + at;
  std::size_t i = numberWidth_;
  std::memset(field, ' ', numberWidth_ + 1);
  while (number > 0 && i > 0) {
    field[--i] = static_cast<unsigned char>('0' + number % 10);
    number /= 10;
  }
}

// Ends the input line being built with line numbers: the text is cut into pieces of the
// columns the number field leaves, and each piece moves up, from the last one back, to
// make room for a field in front of it: the number before the first, blanks before the
// others.
void Builder::EndNumberedLine() {
  const std::size_t start = lineStart_, end = Cells();
  const std::size_t field = numberWidth_ + 1;
  const auto columns = static_cast<std::size_t>(settings_.columns);
  const std::size_t width = columns > field ? columns - field : 1;
  const std::size_t number = continuation_ ? 0 : ++numbered_;
  pieces_.clear();
  for (std::size_t at = start; at < end || pieces_.empty();) {
    const std::size_t piece = PieceLength(at, end, width);
    pieces_.push_back(piece);
    at += piece;
  }
  const std::size_t pieces = pieces_.size();
  Resize(end + pieces * field);
  std::size_t from = end;
  for (std::size_t i = pieces; i-- > 0;) {
    const std::size_t piece = pieces_[i];
    from -= piece;
    const std::size_t to = from + (i + 1) * field;
    MoveCells(out_.text, to, from, piece);
    MoveCells(out_.attributes, to, from, piece);
    MoveCells(chars_, to - lineStart_, from - lineStart_, piece);
    MoveCells(marks_, to - lineStart_, from - lineStart_, piece);
    const std::size_t fieldStart = to - field;
    if (!out_.attributes.empty()) std::memset(out_.attributes.data() + fieldStart, 0, field);
    if (!chars_.empty()) std::fill_n(chars_.data() + (fieldStart - lineStart_), field, char32_t{0});
    if (!marks_.empty()) std::fill_n(marks_.data() + (fieldStart - lineStart_), field, 0u);
    PutNumber(fieldStart, i == 0 ? number : 0);
  }
  std::size_t at = start;
  for (std::size_t i = 0; i < pieces; i++) {
    PutLine(at, field + pieces_[i], i + 1 < pieces);
    if (settings_.truncate) break; // the rest of the line is cut
    at += field + pieces_[i];
  }
}

// Ends the input line being built: its cells become page lines of at most the settings'
// columns each, an empty line one empty page line.
void Builder::EndLine() {
  if (numberWidth_ > 0) {
    EndNumberedLine();
  } else {
    std::size_t start = lineStart_;
    const std::size_t end = Cells();
    const auto columns = static_cast<std::size_t>(settings_.columns);
    do {
      const std::size_t length = PieceLength(start, end, columns);
      PutLine(start, length, start + length < end);
      if (settings_.truncate) break; // the rest of the line is cut
      start += length;
    } while (start < end);
  }
  KeepLineCells();
  lineStart_ = cursor_ = Cells();
  joined_.clear();
  continuation_ = false;
  Flow();
}

// A form feed: the next line goes on a new page. It ends the line it interrupts, whose
// rest is a continuation; at the start of a line it only starts the page. When a page is
// already asked for, the page between is made now, empty; a form feed at the very end
// thus adds no page.
void Builder::FormFeed() {
  if (Cells() > lineStart_) {
    EndLine();
    continuation_ = true;
  }
  if (breakPending_) NewPage();
  breakPending_ = true;
  Flow();
}

// Between input lines: hands the complete pages to the sink once there are enough of
// them, and drops those it took.
void Builder::Flow() {
  if (sink_ == nullptr || out_.PageCount() < group_) return;
  const std::size_t taken = sink_->TakePages(out_, false);
  if (taken > 0) Drop(std::min(taken, out_.PageCount()));
}

// Drops the first pages of the layout (between input lines), with the cells before the
// first line left and what they show; what is left moves to the front.
void Builder::Drop(std::size_t pages) {
  Layout &o = out_;
  const std::size_t lineCut = o.pages[pages];
  const std::size_t cut = lineCut < o.lines.size() ? o.lines[lineCut].start : lineStart_;
  std::size_t s = 0;
  while (s < o.segments.size() && o.segments[s].start < cut) {
    Layout::Segment &g = o.segments[s];
    const std::size_t d = std::min(g.length, cut - g.start);
    sink_->DropCharacters(o.characters.data() + g.offset, d);
    if (d < g.length) { // an input line of the pages left began on a page dropped
      g.start += d;
      g.offset += d;
      g.length -= d;
      break;
    }
    s++;
  }
  o.segments.erase(o.segments.begin(), o.segments.begin() + static_cast<std::ptrdiff_t>(s));
  const std::size_t firstCharacter =
      o.segments.empty() ? o.characters.size() : o.segments[0].offset;
  o.characters.erase(o.characters.begin(),
                     o.characters.begin() + static_cast<std::ptrdiff_t>(firstCharacter));
  for (Layout::Segment &g : o.segments) {
    g.start -= cut;
    g.offset -= firstCharacter;
  }
  if (!o.marks.empty()) {
    std::map<std::size_t, std::u32string> kept;
    for (auto &[cell, marks] : o.marks) {
      if (cell < cut) {
        sink_->DropMarks(marks);
      } else {
        kept.emplace_hint(kept.end(), cell - cut, std::move(marks));
      }
    }
    o.marks.swap(kept);
  }
  if (!o.substituted.empty()) {
    sink_->DropSubstituted(o.substituted);
    o.substituted.clear();
  }
  o.text.erase(o.text.begin(), o.text.begin() + static_cast<std::ptrdiff_t>(cut));
  if (!o.attributes.empty())
    o.attributes.erase(o.attributes.begin(),
                       o.attributes.begin() + static_cast<std::ptrdiff_t>(cut));
  o.lines.erase(o.lines.begin(), o.lines.begin() + static_cast<std::ptrdiff_t>(lineCut));
  for (PageLine &line : o.lines) line.start -= cut;
  o.pages.erase(o.pages.begin(), o.pages.begin() + static_cast<std::ptrdiff_t>(pages));
  for (std::size_t &first : o.pages) first -= lineCut;
  o.dropped += cut;
  lineStart_ -= cut;
  cursor_ -= cut;
}

// Takes one character of the text (never a line end or form feed).
void Builder::PutCharacter(char32_t c) {
  for (;;) {
    switch (escape_) {
    case Escape::kPlain:
      break;
    case Escape::kEscape:
      escape_ = Escape::kPlain;
      if (c == '[') {
        escape_ = Escape::kControlSeq;
      } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        escape_ = Escape::kControlStr;
      } else if (c >= 0x20 && c <= 0x2F) {
        escape_ = Escape::kIntermediate;
      } else if (c < 0x30 || c > 0x7E) {
        continue; // not a sequence after all: take c as text
      }
      return;
    case Escape::kControlSeq:
      if (c >= 0x20 && c <= 0x3F) return;
      escape_ = Escape::kPlain;
      if (c >= 0x40 && c <= 0x7E) return;
      continue;
    case Escape::kIntermediate:
      if (c >= 0x20 && c <= 0x2F) return;
      escape_ = Escape::kPlain;
      if (c >= 0x30 && c <= 0x7E) return;
      continue;
    case Escape::kControlStr:
      if (c == 0x07) escape_ = Escape::kPlain;
      if (c == 0x1B) escape_ = Escape::kStringEscape;
      return;
    case Escape::kStringEscape:
      if (c == '\\') {
        escape_ = Escape::kPlain;
        return;
      }
      escape_ = Escape::kEscape; // the ESC begins a sequence of its own
      continue;
    }
    break;
  }
  switch (c) {
  case '\t':
    PutTab();
    return;
  case '\b': // back over one character
    while (cursor_ > lineStart_ && IsJoined(--cursor_)) continue;
    return;
  case 0x1B:
    escape_ = Escape::kEscape;
    return;
  default:
    break;
  }
  if (settings_.unicode && PutUnicode(c)) return;
  if (IsCombiningMark(c)) {
    // Onto the character before the cursor when the encoding has the letter; else the mark
    // is dropped and the letter stays as it is.
    const unsigned char composed = cursor_ > lineStart_ ? Compose(out_.text[cursor_ - 1], c) : 0;
    if (composed != 0) {
      out_.text[cursor_ - 1] = composed;
    } else if (CellKindOf(c) == CellKind::kCombining) {
      out_.substituted += c;
    }
    return;
  }
  unsigned char codes[kMaxCodes];
  const std::size_t n = CharacterCodes(c, codes);
  if (n > 0 && c <= 0x10FFFF && Windows1252Code(c) == 0 && CellKindOf(c) != CellKind::kControl)
    out_.substituted += c;
  if (n > 0) PutCodes(codes, n);
}

void Builder::Build(std::string_view input) {
  const auto *text = reinterpret_cast<const unsigned char *>(input.data());
  const std::size_t length = input.size();
  std::size_t i = 0;
  NewPage(); // even empty text makes one page
  if (!settings_.raw && length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) i = 3;
  while (i < length) {
    const unsigned char c = text[i];
    if (c >= 0x20 && c < 0x7F && escape_ == Escape::kPlain && cursor_ == Cells()) {
      // the common case: a run of printable ASCII at the end of the line
      const std::size_t end = i + 1 + PrintableLength(text + i + 1, length - (i + 1));
      out_.text.insert(out_.text.end(), text + i, text + end);
      SyncSides();
      cursor_ = Cells();
      i = end;
      continue;
    }
    if (c >= 0x80 && settings_.unicode && !settings_.raw && escape_ == Escape::kPlain &&
        cursor_ == Cells()) {
      // as common in other scripts: characters of cells of their own at the end of the line
      if (const std::size_t taken = AppendOwnCharacters(text + i, length - i)) {
        i += taken;
        continue;
      }
    }
    if (c == '\n' || c == '\r') {
      escape_ = Escape::kPlain; // a sequence never goes on past the line
      EndLine();
      i += c == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (c == '\f') {
      escape_ = Escape::kPlain;
      FormFeed();
      i++;
      continue;
    }
    char32_t character;
    std::size_t n = 1;
    if (settings_.raw) {
      character = Windows1252Character(c);
    } else {
      n = Utf8Sequence(text + i, length - i, &character);
      if (n == 0) {
        character = kNotUtf8; // one '?' for the byte
        n = 1;
      }
    }
    PutCharacter(character);
    i += n;
  }
  // A line end or form feed at the end of the text adds nothing.
  if (Cells() > lineStart_) EndLine();
  out_.pages.push_back(out_.lines.size());
  if (sink_ != nullptr) {
    sink_->TakePages(out_, true);
    Drop(out_.PageCount());
  }
}

// The input lines of the text that line numbers count: one for each line end, and one for
// text after the last line end (a form feed alone is none). A guess of the width their
// largest number takes; the layout tells the right count afterwards.
std::size_t CountLines(std::string_view text) {
  std::size_t count = 0;
  bool rest = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      count++;
      rest = false;
    } else if (c != '\f' && c != '\r') {
      rest = true;
    }
  }
  return count + (rest ? 1 : 0);
}

std::size_t Digits(std::size_t number) {
  std::size_t n = 1;
  while (number >= 10) {
    number /= 10;
    n++;
  }
  return n;
}

Layout LayOutOnce(std::string_view text, const LayoutSettings &settings, std::size_t numberWidth,
                  std::size_t *numbered) {
  Layout layout;
  Builder builder(settings, numberWidth, layout);
  builder.Build(text);
  *numbered = builder.Numbered();
  return layout;
}

} // namespace

std::size_t GuessNumberWidth(std::string_view text, const LayoutSettings &settings) {
  return settings.lineNumbers ? Digits(CountLines(text)) : 0;
}

std::size_t NumberWidth(std::size_t numbered) {
  return Digits(numbered);
}

std::size_t LayOutPages(std::string_view text, const LayoutSettings &settings,
                        const PageStreamSettings &stream, PageSink &sink) {
  Layout layout;
  layout.attributed = stream.attributed;
  layout.text.reserve(stream.roomCells);
  layout.lines.reserve(stream.roomLines);
  layout.characters.reserve(stream.roomCharacters);
  Builder builder(settings, settings.lineNumbers ? stream.numberWidth : 0, layout, &sink,
                  std::max<std::size_t>(stream.group, 1));
  builder.Build(text);
  return builder.Numbered();
}

Layout LayOut(std::string_view text, const LayoutSettings &settings) {
  const std::size_t width = settings.lineNumbers ? Digits(CountLines(text)) : 0;
  std::size_t numbered = 0;
  Layout layout = LayOutOnce(text, settings, width, &numbered);
  if (width > 0 && numbered > 0 && Digits(numbered) != width) {
    // Lines that turned out empty (escape sequences only) made the guess too wide.
    layout = Layout();
    layout = LayOutOnce(text, settings, Digits(numbered), &numbered);
  }
  return layout;
}

} // namespace text2pdf

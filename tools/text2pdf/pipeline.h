// pipeline.h - the text of one input laid out as pages of lines
//
// The pipeline takes the bytes of one input and turns them into the lines of the pages
// that show it, in this order:
//   1. decoding: UTF-8 (or, with raw, Windows-1252 bytes) into characters; text in any
//      other encoding is first turned into UTF-8 (transcode.h);
//   2. characters into Windows-1252 codes (the font's encoding), one code per cell, by the
//      character rules (characters.h); or, when the system's fonts draw what Windows-1252
//      lacks (unicode), such characters keep their own cells as the grid gives them
//      (cell_width.h): wide ones take two, combining marks go over the character before
//      them, invisible ones none;
//   3. controls: backspace overstrikes (bold, underline), escape sequences are dropped,
//      any other control shows as '?';
//   4. tabs are expanded into spaces;
//   5. each input line (with its number in front, when asked for) is cut into page lines
//      and those go onto pages; a form feed starts a new page.
// It knows nothing of the library, files or messages, so tests and a fuzz target can
// drive it directly. Memory running out shows as std::bad_alloc.
//
// LayOut gives every page of an input at once. LayOutPages hands the pages on a few at a
// time as they are made and keeps only those not yet taken, so that a long input costs
// no more room than a page or two beside its bytes: a caller that needs the number of
// pages first lays the input out twice (the layout does the same both times).
#ifndef TEXT2PDF_PIPELINE_H
#define TEXT2PDF_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace text2pdf {

// How one input is laid out.
struct LayoutSettings {
  int columns = 80;         // cells to a page line, at least 1
  int lines = 60;           // lines to a page, at least 1
  int tabSize = 8;          // a tab moves on to the next multiple of this, at least 1
  bool raw = false;         // each byte is a Windows-1252 code already; else UTF-8
  bool lineNumbers = false; // each input line begins with its number
  bool truncate = false;    // a line longer than the columns is cut there, not wrapped
  bool unicode = false;     // characters Windows-1252 lacks keep their own cells (drawn
                            // from the system's fonts); else the character rules' stand-ins
};

// Attributes of a cell, as bits.
constexpr unsigned char kBold = 1;
constexpr unsigned char kUnderline = 2;

// One line of a page: cells text[start] to text[start + length - 1] of the layout; at most
// the settings' columns (more only when line numbers leave less than one column for the
// text, or a wide character does not fit in the columns at all). A wide character is never
// cut: one that does not fit at the end of a line begins the next.
struct PageLine {
  std::size_t start;
  std::size_t length;
  bool wrapped = false; // the input line goes on in the next page line
  bool own = false;     // a cell shows a character of its own or carries marks
};

// The pages of one input. The lines of page p are lines[pages[p]] up to, not including,
// lines[pages[p + 1]]; a page may have no lines (a form feed right after another). Every
// cell holds a code that has a glyph (characters.h); never a control, a tab or a line end.
//
// With unicode, a cell may instead show a character that Windows-1252 lacks: that
// character (its code in text is then a space), or kWideTail for the second cell of a
// wide character. Marks combined with a cell's character, that nothing composes with it,
// are drawn over it. Only the input lines that have such cells keep what their cells show
// (a segment each, one entry per cell), so that a long text with a few of them costs no
// more than without.
struct Layout {
  static constexpr char32_t kWideTail = 0xFFFFFFFF;

  // The cells from start on, for length cells, show characters[offset] and on.
  struct Segment {
    std::size_t start, length, offset;
  };

  std::vector<unsigned char> text;       // one Windows-1252 code per cell
  std::vector<unsigned char> attributes; // bits per cell, beside text; empty when none has any
  std::vector<char32_t> characters;      // of the segments' cells: 0 (the cell shows its
                                         // code), a character, or kWideTail; empty when none
  std::vector<Segment> segments;         // in the order of their cells
  std::map<std::size_t, std::u32string> marks; // the marks drawn over cells, by cell
  // Characters Windows-1252 lacks that the character rules showed by a stand-in or '?', or
  // dropped (marks that compose with nothing), in the order met; none with unicode, where
  // every character keeps its own cell.
  std::u32string substituted;
  // Laid out a few pages at a time (LayOutPages): the cells already dropped before text[0],
  // and whether some cell of the whole input has attributes (attributes may be empty
  // while those held have none).
  std::size_t dropped = 0;
  bool attributed = false;
  std::vector<PageLine> lines;
  std::vector<std::size_t> pages; // PageCount() + 1 entries: page p's first line; then lines' size

  // At least 1: even an empty input makes one (empty) page.
  std::size_t PageCount() const { return pages.size() - 1; }
  std::size_t Cells() const { return text.size(); }
  // The attribute bits of a cell.
  unsigned char Attributes(std::size_t cell) const {
    return attributes.empty() ? 0 : attributes[cell];
  }
  // What the cells of a page line show other than their codes, cell by cell from its
  // first; nullptr when none does.
  const char32_t *LineCharacters(const PageLine &line) const {
    const Segment *s = SegmentOf(line.start);
    return s != nullptr ? characters.data() + s->offset + (line.start - s->start) : nullptr;
  }
  // What a cell shows other than its code: 0, a character or kWideTail.
  char32_t Character(std::size_t cell) const {
    const Segment *s = SegmentOf(cell);
    return s != nullptr ? characters[s->offset + (cell - s->start)] : 0;
  }
  // The marks drawn over a cell, or nullptr.
  const std::u32string *Marks(std::size_t cell) const {
    if (marks.empty()) return nullptr;
    const auto found = marks.find(cell);
    return found != marks.end() ? &found->second : nullptr;
  }

private:
  const Segment *SegmentOf(std::size_t cell) const {
    if (segments.empty()) return nullptr;
    std::size_t low = 0, high = segments.size(); // the last segment starting at or before
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      if (segments[middle].start <= cell) {
        low = middle;
      } else {
        high = middle;
      }
    }
    const Segment &s = segments[low];
    return cell >= s.start && cell - s.start < s.length ? &s : nullptr;
  }
};

// Lays out the bytes of one input.
Layout LayOut(std::string_view text, const LayoutSettings &settings);

// Takes the pages of one input as LayOutPages makes them.
class PageSink {
public:
  virtual ~PageSink() = default;
  // The layout's pages (PageCount()) are complete, at least the group asked for, or,
  // when last, every page that is left; lines and cells beyond them belong to pages not
  // complete yet. Returns how many of its pages, from the first, it is done with: those
  // are dropped from the layout, with the cells, characters and marks only they use
  // (every page, when last).
  virtual std::size_t TakePages(const Layout &layout, bool last) = 0;
  // What leaves the layout with the pages dropped, in the order LayOut would have kept
  // it: the characters of the segments' cells (as in Layout::characters), the marks over
  // cells (by cell), and the characters substituted.
  virtual void DropCharacters(const char32_t *characters, std::size_t n) {
    (void)characters;
    (void)n;
  }
  virtual void DropMarks(const std::u32string &marks) { (void)marks; }
  virtual void DropSubstituted(const std::u32string &substituted) { (void)substituted; }
};

// How LayOutPages goes.
struct PageStreamSettings {
  std::size_t group = 1;       // pages to gather before the sink takes them, at least 1
  std::size_t numberWidth = 0; // digits of the line numbers (with lineNumbers)
  bool attributed = false;     // the layouts say attributed from the start
  // Room made at the start for what the layout may come to hold at once, when that is
  // known (the sink keeps pages): its cells, page lines and characters of the segments.
  std::size_t roomCells = 0, roomLines = 0, roomCharacters = 0;
};

// Lays out the bytes of one input as LayOut does, handing the pages to sink as they are
// complete. Returns the input lines numbered. With line numbers, the width that LayOut
// takes is NumberWidth(numbered) of a first run with the width GuessNumberWidth gives;
// it differs only when lines turned out empty (escape sequences only).
std::size_t LayOutPages(std::string_view text, const LayoutSettings &settings,
                        const PageStreamSettings &stream, PageSink &sink);
std::size_t GuessNumberWidth(std::string_view text, const LayoutSettings &settings);
std::size_t NumberWidth(std::size_t numbered);

} // namespace text2pdf

#endif

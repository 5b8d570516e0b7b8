// header.h - the header line at the top of every page
#ifndef TEXT2PDF_HEADER_H
#define TEXT2PDF_HEADER_H

#include <cstddef>
#include <ctime>
#include <map>
#include <string>

#include "font_plan.h"
#include "page_frame.h"
#include "velk.hpp"

namespace text2pdf {

// What the header line shows. By default: the input's name, its time in dateFormat
// centred, "Page N of M" at the right. With a text (--header), the fields it gives,
// separated by '|': one at the left; left and right; or left, centre and right. In them
//   $n  the input's name without its folder    $N  its name as given
//   $%  the page number                        $=  the pages of the input
//   $D  its date, YYYY-MM-DD                   $T  its time, HH:MM:SS
//   $D{FORMAT}  its time through strftime      $$  a dollar sign
// (--title names every input, and stdin stands for standard input).
struct HeaderFormat {
  std::string text;                          // empty: the default header
  std::string dateFormat = "%Y-%m-%d %H:%M"; // of the default header's time
};

// Text of the header line, a cell each: its Windows-1252 codes, and, with fonts, what
// cells show other than their code (as Layout::characters: 0, a character or kWideTail;
// empty when every cell shows its code) and the marks over cells.
struct HeaderText {
  std::string codes;
  std::u32string shown;
  std::map<std::size_t, std::u32string> marks;
  std::size_t size() const { return codes.size(); }
  bool empty() const { return codes.empty(); }
};

// What the headers of one input show, ready to draw on every page.
struct PageHeader {
  const HeaderFormat *format = nullptr;
  const FontPlan *fonts = nullptr; // draws what Windows-1252 lacks; nullptr: stand-ins
  HeaderText name;                 // the default header: the name, cut to fit
  HeaderText time;                 // and the time
  std::string shortName, fullName; // for the escapes, in UTF-8
  struct tm parts = {};            // the time, for the escapes
  bool timeShown = false;          // parts holds a time the calendar can show
};

// The header of an input shown by name (a file name, "stdin" or --title text, read as
// UTF-8), at time when (in UTC when utc is true, else in local time), on pages of the
// geometry. In the default header a name too long for the cells before the time keeps its
// end, after "...".
// With fonts, characters that Windows-1252 lacks keep cells of their own, drawn from the
// plan's fonts; they must have been noted (NoteHeader) before the fonts were embedded.
PageHeader MakeHeader(const char *name, std::time_t when, bool utc, const PageGeometry &geometry,
                      const HeaderFormat &format, const FontPlan *fonts = nullptr);

// Notes in plan, times over, the characters the header shows from fonts on any page.
void NoteHeader(const PageHeader &header, FontPlan &plan, std::size_t times);

// Appends the header of page `page` of `pages` (counting from 1) to the current page, as a
// text object of its own in Courier 10 (and glyph runs of the embedded fonts) on the header line of
// the page's geometry: its left field at the left edge of the text area, its centre one centred on
// it, its right one ending at its right edge.
velk::Result DrawHeader(velk::Document &doc, const PageHeader &header, std::size_t page,
                        std::size_t pages, const PageGeometry &geometry);

} // namespace text2pdf

#endif

// header.h - the header line at the top of every page
#ifndef TEXT2PDF_HEADER_H
#define TEXT2PDF_HEADER_H

#include <cstddef>
#include <ctime>
#include <string>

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

// What the headers of one input show, ready to draw on every page.
struct PageHeader {
  const HeaderFormat *format = nullptr;
  std::string name;                // the default header: the name in Windows-1252 codes, cut to fit
  std::string time;                // and the time, in codes
  std::string shortName, fullName; // for the escapes, in UTF-8
  struct tm parts = {};            // the time, for the escapes
  bool timeShown = false;          // parts holds a time the calendar can show
};

// The header of an input shown by name (a file name, "stdin" or --title text, read as
// UTF-8), at time when (in UTC when utc is true, else in local time), on pages of the
// geometry. In the default header a name too long for the cells before the time keeps its
// end, after "...".
PageHeader MakeHeader(const char *name, std::time_t when, bool utc, const PageGeometry &geometry,
                      const HeaderFormat &format);

// Appends the header of page `page` of `pages` (counting from 1) to the current page, as a
// text object of its own in Courier 10 on the header line of the page's geometry: its left
// field at the left edge of the text area, its centre one centred on it, its right one
// ending at its right edge.
velk::Result DrawHeader(velk::Document &doc, const PageHeader &header, std::size_t page,
                        std::size_t pages, const PageGeometry &geometry);

} // namespace text2pdf

#endif

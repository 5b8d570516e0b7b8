// header.h - the header line at the top of every page
#ifndef TEXT2PDF_HEADER_H
#define TEXT2PDF_HEADER_H

#include <cstddef>
#include <ctime>
#include <string>

#include "page_frame.h"
#include "velk.hpp"

namespace text2pdf {

// What the headers of one input show, ready to draw: its name in Windows-1252 codes, at
// most the name cells of the header line, and its time as "YYYY-MM-DD HH:MM".
struct PageHeader {
  std::string name;
  std::string time;
};

// The header of an input shown by name (a file name or --title text, read as UTF-8; one
// too long for the nameCells before the time keeps its end, after "..."), at time when
// (in UTC when utc is true, else in local time).
PageHeader MakeHeader(const char *name, std::time_t when, bool utc, int nameCells);

// Appends the header of page `page` of `pages` (counting from 1) to the current page, as a
// text object of its own in Courier 10 on the header line of the page's geometry: the name
// at the left edge of the text area, the time centred on it, "Page N of M" ending at its
// right edge.
velk::Result DrawHeader(velk::Document &doc, const PageHeader &header, std::size_t page,
                        std::size_t pages, const PageGeometry &geometry);

} // namespace text2pdf

#endif

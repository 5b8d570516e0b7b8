// render.h - laid-out pages drawn through the library
#ifndef TEXT2PDF_RENDER_H
#define TEXT2PDF_RENDER_H

#include <cstddef>
#include <string>
#include <vector>

#include "header.h"
#include "page_frame.h"
#include "pipeline.h"
#include "velk.hpp"

namespace text2pdf {

// How pages are drawn.
struct RenderSettings {
  int fontSize = 10;                    // points, 1 to 72
  TextFrame frame = kPageText;          // where the lines go
  const PageHeader *header = nullptr;   // nullptr: no header line
  std::size_t *contentsBytes = nullptr; // nullptr, or where the pages' contents sizes add up
};

// Draws the pages of laid-out inputs into one document, page by page.
class PageRenderer {
public:
  PageRenderer(velk::Document &doc, const RenderSettings &settings)
      : doc_(doc), settings_(settings) {}

  // Adds page p of the layout to the document as a page of its own, started and ended:
  // its header (page p + 1 of the layout's pages), its lines from the first baseline
  // down, bold runs, then underlines. Returns what the library said first when it failed.
  velk::Result RenderPage(const Layout &layout, std::size_t p);

  // Adds all the pages of one laid-out input, in order.
  velk::Result RenderLayout(const Layout &layout);

private:
  // One underline: a run of cells on a line of the page.
  struct Underline {
    std::size_t line, column, length;
  };

  velk::Result Body(const Layout &layout, std::size_t p);
  velk::Result Line(const Layout &layout, const PageLine &line, std::size_t row);
  velk::Result Run(const unsigned char *cells, std::size_t n, bool longLine);
  velk::Result DrawUnderlines();

  velk::Document &doc_;
  const RenderSettings &settings_;
  std::string op_;                    // an operator or escaped run being assembled
  std::vector<Underline> underlines_; // of the page being drawn
  bool boldStrokeSet_ = false;        // the bold stroke width is set on this page
};

} // namespace text2pdf

#endif

// render.h - laid-out pages drawn through the library
#ifndef TEXT2PDF_RENDER_H
#define TEXT2PDF_RENDER_H

#include <cstddef>
#include <string>
#include <vector>

#include "font_plan.h"
#include "glyph_runs.h"
#include "header.h"
#include "line_pieces.h"
#include "page_frame.h"
#include "page_range.h"
#include "pipeline.h"
#include "velk.hpp"

namespace text2pdf {

// How pages are drawn.
struct RenderSettings {
  Milli fontSize = 10000;               // thousandths of a point, 1 to 72 points
  PageGeometry geometry;                // the page, its header line and text columns
  bool borders = false;                 // a frame around each column of text
  bool markWrapped = false;             // a '+' after each line that goes on in the next
  PageRange pages;                      // the pages of the document to keep, counted over all
  const PageHeader *header = nullptr;   // nullptr: no header line
  std::size_t *contentsBytes = nullptr; // nullptr, or where the pages' contents sizes add up
  const FontPlan *fonts = nullptr;      // the embedded fonts of the characters Windows-1252
                                        // lacks, when a layout has any
};

// Draws the pages of laid-out inputs into one document. Each page of the layout is a
// column of text; a page of the document holds as many as the geometry has columns.
class PageRenderer {
public:
  PageRenderer(velk::Document &doc, const RenderSettings &settings)
      : doc_(doc), settings_(settings) {}

  // The pages of the document that a layout fills.
  std::size_t Sheets(const Layout &layout) const;

  // Adds page `sheet` (from 0) of the layout to the document as a page of its own, started
  // and ended: its header (page number of total), its columns of lines from the first
  // baseline down, bold runs, then underlines and borders. Returns what the library said
  // first when it failed.
  velk::Result RenderSheet(const Layout &layout, std::size_t sheet, std::size_t number,
                           std::size_t total);

  // The pages of one input as LayOutPages hands them on: BeginInput says how many pages of
  // the document the input fills; then each RenderPages adds those of the layout's pages
  // that fill whole pages of the document (all of them, when last) and that the page range
  // keeps (the pages of every input counted one after another), and says in *taken how
  // many of the layout's pages it used.
  void BeginInput(std::size_t sheets);
  velk::Result RenderPages(const Layout &layout, bool last, std::size_t *taken);

  // The pages made so far, kept or not, and the pages kept.
  std::size_t PagesMade() const { return made_; }
  std::size_t PagesKept() const { return kept_; }

private:
  // One underline: a run of cells on a line, where it lies on the page.
  struct Underline {
    Milli x, baseline;
    std::size_t length;
  };

  velk::Result Column(const Layout &layout, std::size_t p, int column);
  velk::Result Line(const Layout &layout, const PageLine &line, Milli x, Milli baseline,
                    bool ownEscape);
  velk::Result Run(const unsigned char *cells, std::size_t n, bool ownEscape);
  velk::Result Courier(const unsigned char *cells, std::size_t n, unsigned char attributes,
                       bool ownEscape, Milli x, Milli baseline);
  velk::Result PiecesLine(const Layout &layout, const PageLine &line, Milli x, Milli baseline,
                          bool ownEscape);
  velk::Result FlowRun(const GlyphRun &run);
  // Sets Courier back as the text object's font, where a glyph run left its own.
  velk::Result CourierFont();
  // Opens the page's text object, where nothing has yet.
  velk::Result OpenText();
  void MoveTo(long x); // appends the move to op_
  velk::Result SetBoldStroke();
  velk::Result OpenCluster(const std::u32string &cluster, std::size_t column);
  velk::Result CloseCluster(std::size_t next);
  velk::Result DrawUnderlinesAndBorders(int columns);
  velk::Result DrawMarks();

  velk::Document &doc_;
  const RenderSettings &settings_;
  std::string op_;                    // an operator or escaped run being assembled
  std::vector<Underline> underlines_; // of the page being drawn
  struct Mark {
    Milli x, baseline;
  };
  std::vector<Mark> marks_;    // wrap marks of the page being drawn
  bool textOpen_ = false;      // the page's text object is open, or opened by a line
  bool boldStrokeSet_ = false; // the bold stroke width is set on this page
  std::size_t made_ = 0, kept_ = 0;
  std::size_t inputSheets_ = 0, inputMade_ = 0; // of the input being drawn
  LinePieces pieces_;                           // of the line being drawn
  bool objectOpen_ = false;                     // the page's text object is open
  int32_t flowFont_ = 0; // the added font a glyph run left the text object in; 0: Courier
  long at_ = 0; // the current point on a line of pieces, thousandths of an em from its start
  bool clusterOpen_ = false;    // the span of a character with marks over it is open
  std::size_t clusterCell_ = 0; // the column of that character
  RunState runState_;           // the added font selected on this page
};

} // namespace text2pdf

#endif

// page_frame.h - where the text and the header go on a page, and the library's own
// placement that the command builds on.
//
// The library's text object (VELK_EmitText, VELK_NewLine) starts at x = 50 with the first
// baseline at y = 748 and lines 12 points apart, whatever the page's size, and wraps a
// line after 80 columns. The command mirrors those numbers here, and nowhere else, to
// place its text where the page wants it: it moves the text to its own first baseline
// when that is elsewhere, sets the leading at other font sizes, and draws underlines, the
// header and borders around that text.
//
// A page is the paper less its margins: the header line at the top of that area, then one
// or more text columns side by side, each a frame of lines. Positions are kept in
// thousandths of a point, so that they are written exactly and in no locale's form; sizes
// the user gives are taken to a hundredth of a point, as the library keeps page sizes.
#ifndef TEXT2PDF_PAGE_FRAME_H
#define TEXT2PDF_PAGE_FRAME_H

#include <cmath>

namespace text2pdf {

// What the library does by itself.
namespace library {
constexpr int kPageWidth = 594; // its pages, unless a size is set
constexpr int kPageHeight = 840;
constexpr int kTextLeft = 50;       // x of every line of its text object
constexpr int kFirstBaseline = 748; // its first baseline
constexpr int kLeading = 12;        // points between its lines, at every font size
constexpr int kWrapColumns = 80;    // VELK_EmitText starts a new line after this many
constexpr int kMaxFontSize = 72;    // the largest size VELK_SetFont takes
} // namespace library

// Thousandths of a point.
using Milli = long;

// Points to thousandths, to the nearest hundredth of a point.
inline Milli ToMilli(double points) {
  return std::lround(points * 100.0) * 10;
}

// Courier's measures, in thousandths of the font size: a cell (every glyph is 0.6 em
// wide), the line spacing the command uses, the stroke of bold text, and where an
// underline lies below the baseline and how thick it is.
namespace courier {
constexpr long kCellWidth = 600;
constexpr long kLeading = 1200;
constexpr long kBoldStroke = 40;
constexpr long kUnderlineBelow = 125;
constexpr long kUnderlineThickness = 50;

// A measure in thousandths of the font size at a size in thousandths of a point, in
// thousandths of a point (rounded, exact for whole sizes).
constexpr Milli At(long perMille, Milli fontSize) {
  return (perMille * fontSize + 500) / 1000;
}
} // namespace courier

// A text area: the left edge of its first cell, its first and lowest baselines, its width.
struct TextFrame {
  Milli left;
  Milli firstBaseline;
  Milli lowestBaseline;
  Milli width;

  // Cells that fit a line at the font size, and lines that fit the frame.
  constexpr int Columns(Milli fontSize) const {
    return static_cast<int>(width * 1000 / (courier::kCellWidth * fontSize));
  }
  constexpr int Lines(Milli fontSize) const {
    return firstBaseline < lowestBaseline
               ? 0
               : static_cast<int>((firstBaseline - lowestBaseline) * 1000 /
                                  (courier::kLeading * fontSize)) +
                     1;
  }
};

// The room between the paper's edges and the area of the header and text, in points.
// The defaults keep the text 50 points from the left edge, 480 points wide on a page 594
// points wide, the header's baseline 50 points below the top edge and the first baseline
// 92 below it, and the last baseline 40 points above the bottom edge or higher.
struct Margins {
  double left = 50;
  double right = 64;
  double top = 40;
  double bottom = 40;
};

// The header line, above the text: Courier 10 on a grid of 6-point cells across the text
// area, its baseline this far below the area's top; the first baseline of the text lies
// kTextBelow below the area's top, whether there is a header or not.
namespace header_line {
constexpr int kFontSize = 10;
constexpr Milli kCellWidth = 6000; // 0.6 of the size
constexpr Milli kBaselineBelow = 10000;
constexpr Milli kTextBelow = 52000;
constexpr int kTimeCells = 16; // "YYYY-MM-DD HH:MM"
} // namespace header_line

// Where things go on one page: the paper, the header line, and the text columns.
struct PageGeometry {
  Milli width = library::kPageWidth * 1000L; // the paper, as it lies (landscape: turned)
  Milli height = library::kPageHeight * 1000L;
  Milli areaLeft = 50000, areaRight = 530000, areaTop = 800000, areaBottom = 40000;
  int columns = 1;      // text columns side by side
  Milli gutter = 12000; // between two columns

  // The frame of text column k (from 0, left to right).
  TextFrame Column(int k) const {
    const Milli each = (areaRight - areaLeft - (columns - 1) * gutter) / columns;
    return {areaLeft + k * (each + gutter), areaTop - header_line::kTextBelow, areaBottom, each};
  }
  Milli HeaderBaseline() const { return areaTop - header_line::kBaselineBelow; }
  // The header's cells across the area; the time sits in the middle, the name before it.
  int HeaderCells() const {
    return static_cast<int>((areaRight - areaLeft) / header_line::kCellWidth);
  }
  int HeaderTimeCell() const { return (HeaderCells() - header_line::kTimeCells) / 2; }
  int HeaderNameCells() const { return HeaderTimeCell() - 1; }
};

// The geometry of pages of the paper (in points, as it lies) with the margins and columns.
inline PageGeometry MakeGeometry(double width, double height, const Margins &margins, int columns) {
  PageGeometry g;
  g.width = ToMilli(width);
  g.height = ToMilli(height);
  g.areaLeft = ToMilli(margins.left);
  g.areaRight = g.width - ToMilli(margins.right);
  g.areaTop = g.height - ToMilli(margins.top);
  g.areaBottom = ToMilli(margins.bottom);
  g.columns = columns;
  return g;
}

} // namespace text2pdf

#endif

// page_frame.h - where the text and the header go on a page, and the library's own
// placement that the command builds on.
//
// The library makes every page 594 x 840 points, and its text object (VELK_EmitText,
// VELK_NewLine) starts at x = 50 with the first baseline at y = 748 and lines 12 points
// apart, and wraps a line after 80 columns. The command mirrors those numbers here, and
// nowhere else, to place what it draws around that text: the leading at other font sizes,
// underlines, the header. The text area itself is a frame on the page; the columns and
// lines that fit a frame follow from its size and the font size.
#ifndef TEXT2PDF_PAGE_FRAME_H
#define TEXT2PDF_PAGE_FRAME_H

namespace text2pdf {

// What the library does by itself.
namespace library {
constexpr int kPageWidth = 594;
constexpr int kPageHeight = 840;
constexpr int kTextLeft = 50;       // x of every line of its text object
constexpr int kFirstBaseline = 748; // its first baseline
constexpr int kLeading = 12;        // points between its lines, at every font size
constexpr int kWrapColumns = 80;    // VELK_EmitText starts a new line after this many
constexpr int kMaxFontSize = 72;    // the largest size VELK_SetFont takes
} // namespace library

// Courier's measures, in thousandths of the font size: a cell (every glyph is 0.6 em
// wide), the line spacing the command uses, the stroke of bold text, and where an
// underline lies below the baseline and how thick it is.
namespace courier {
constexpr long kCellWidth = 600;
constexpr long kLeading = 1200;
constexpr long kBoldStroke = 40;
constexpr long kUnderlineBelow = 125;
constexpr long kUnderlineThickness = 50;
} // namespace courier

// A text area: the left edge of its first cell, its first and lowest baselines, its width.
struct TextFrame {
  int left;
  int firstBaseline;
  int lowestBaseline;
  int width;

  // Cells that fit a line at the font size (points), and lines that fit the frame.
  constexpr int Columns(int fontSize) const {
    return static_cast<int>(width * 1000L / (courier::kCellWidth * fontSize));
  }
  constexpr int Lines(int fontSize) const {
    return static_cast<int>((firstBaseline - lowestBaseline) * 1000L /
                            (courier::kLeading * fontSize)) +
           1;
  }
};

// The one text area of today's page: where the library's text object puts it, 480 points
// wide, the last baseline no lower than y = 40. 80 x 60 at size 10.
constexpr TextFrame kPageText{library::kTextLeft, library::kFirstBaseline, 40, 480};

// The header line, above the text: Courier 10 on its own baseline, on a grid of 6-point
// cells from the text's left edge across its width.
namespace header_line {
constexpr int kFontSize = 10;
constexpr int kBaseline = 790;
constexpr int kLeft = kPageText.left;
constexpr int kCellWidth = 6; // 0.6 of the size
constexpr int kCells = kPageText.width / kCellWidth;
constexpr int kNameCells = 31;                       // the name, from cell 0
constexpr int kTimeCells = 16;                       // "YYYY-MM-DD HH:MM"
constexpr int kTimeCell = (kCells - kTimeCells) / 2; // the time, centred
} // namespace header_line

} // namespace text2pdf

#endif

// line_pieces.h - one page line cut into what Courier sets and what embedded fonts draw
//
// Every glyph goes at its cell, whatever its own advance: a glyph is centred in the cells
// of its character (one, or two for a wide one), by its advance in the original font; a
// run of glyphs that are as wide as each other, in cells as many as each other, is drawn
// in one go, any difference between its embedded width (as wide as its cells, mostly)
// and its cells added to every advance (the character spacing of PDF text). A mark drawn over a
// cell is centred over it too: by its advance when it has one (the marks of a monospaced font),
// else by its ink (a mark meant to follow its base with no advance of its own). Lengths
// are in thousandths of the font size, from the line's left edge; a cell is 600 wide, as
// Courier's glyphs are.
#ifndef TEXT2PDF_LINE_PIECES_H
#define TEXT2PDF_LINE_PIECES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "font_plan.h"
#include "pipeline.h"

namespace text2pdf {

// Windows-1252 codes set in Courier from a cell on.
struct CourierPiece {
  std::size_t column = 0;
  std::string codes;
  unsigned char attributes = 0;
  std::u32string cluster; // for a cell with marks drawn over it: its character and marks
};

// Glyphs of one embedded font, one after the other.
struct GlyphRun {
  int32_t font = 0;
  long x = 0;                        // the first glyph's origin
  long spacing = 0;                  // added to every glyph's advance
  long advance = 0;                  // the run's advance: its glyphs' widths and spacing
  std::size_t column = 0, cells = 0; // the cells the run covers
  unsigned char attributes = 0;
  bool mark = false; // one mark drawn over the cells
  std::vector<uint16_t> glyphs;
  std::string text;       // UTF-8, one character for each glyph
  std::u32string cluster; // for a cell with marks drawn over it: its character and marks
};

// The marks over a cell follow the run or Courier piece that draws the cell's character,
// which then draws nothing else, so that a reader finds each mark right after its base
// and can be told what the cell holds as a whole.
//
// The pieces and runs of a line cleared are kept aside, emptied, and taken again for the
// next line cut: a page of lines then draws its runs in buffers the lines before it grew,
// not in new ones each.
struct LinePieces {
  std::vector<CourierPiece> courier;
  std::vector<GlyphRun> runs; // the cells' own characters, and the marks over cells

  // Makes no pieces and no runs.
  void Clear();
  // A new Courier piece at the end of courier, from the column on, with no codes.
  CourierPiece &NewPiece(std::size_t column, unsigned char attributes);
  // A new glyph run at the end of runs, as a GlyphRun made afresh.
  GlyphRun &NewRun();

private:
  std::vector<CourierPiece> sparePieces_;
  std::vector<GlyphRun> spareRuns_;
};

// Cuts the line of the layout into pieces, with the fonts the plan chose. A line with no
// cell of its own character and no mark is one Courier piece for each run of cells with
// the same attributes, as the line is set without fonts.
void CutLine(const Layout &layout, const PageLine &line, const FontPlan &plan, LinePieces *pieces);

} // namespace text2pdf

#endif

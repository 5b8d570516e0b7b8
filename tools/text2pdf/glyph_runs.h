// glyph_runs.h - drawing glyph runs of the embedded fonts, for the text and the page header
#ifndef TEXT2PDF_GLYPH_RUNS_H
#define TEXT2PDF_GLYPH_RUNS_H

#include <cstdint>
#include <string>

#include "line_pieces.h"
#include "page_frame.h"
#include "velk.hpp"

namespace text2pdf {

// What the glyph runs drawn so far have set: the embedded font selected, the character
// spacing and the horizontal scaling.
struct RunState {
  int32_t font = 0;    // 0: none
  Milli spacing = 0;   // in thousandths of a point
  long scale = 100000; // in thousandths of a percent
};

// How the run's glyphs are put at their cells: the spacing added after each (thousandths
// of an em) and the horizontal scaling (thousandths of a percent). A glyph narrower than
// its cells (one drawn in cells of both widths, such as the replacement mark of wide and
// narrow characters alike) is stretched across them rather than spaced out: a reader's box
// of it is then its cells, with no gap after it that reads back as a space.
void RunSpacing(const GlyphRun &run, long *spacing, long *scale);

// Selects the run's font at size and sets the spacing and scaling the run is drawn with,
// each only where state does not hold it already. op is scratch.
velk::Result SetRunState(velk::Document &doc, const GlyphRun &run, Milli size, RunState &state,
                         std::string &op);

// Draws the run's glyphs at size, the run's cells starting at x on baseline.
velk::Result EmitRun(velk::Document &doc, const GlyphRun &run, Milli size, Milli x, Milli baseline);

// Sets the spacing and scaling back to none.
velk::Result ResetRunState(velk::Document &doc, RunState &state);

} // namespace text2pdf

#endif

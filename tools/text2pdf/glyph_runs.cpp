// glyph_runs.cpp - drawing glyph runs of the embedded fonts, for the text and the page header
#include "glyph_runs.h"

#include "pdf_string.h"

namespace text2pdf {

// Run spacing is cells times 600 less the glyph's width, so the pitch less the spacing gives that
// width back, and the scaling is pitch over width.
void RunSpacing(const GlyphRun &run, long *spacing, long *scale) {
  *spacing = run.spacing;
  *scale = 100000;
  if (run.spacing > 0 && !run.glyphs.empty()) {
    // One glyph 1000 wide over two cells has pitch 1200 and spacing 200: scale becomes 120000
    // (120%) and spacing 0.
    const long pitch = static_cast<long>(run.cells) * 600 / static_cast<long>(run.glyphs.size());
    // Keeps the divisor above zero; otherwise the spacing stands unscaled.
    if (pitch > run.spacing) {
      *scale = (pitch * 100000 + (pitch - run.spacing) / 2) / (pitch - run.spacing);
      *spacing = 0;
    }
  }
}

velk::Result SetRunState(velk::Document &doc, const GlyphRun &run, Milli size, RunState &state,
                         std::string &op) {
  if (run.font != state.font) {
    const velk::Result r = velk::detail::ToResult(
        VELK_SelectFont(doc.get(), run.font, static_cast<double>(size) / 1000.0));
    // Returns before state.font changes, so state still names the font last selected successfully.
    if (!velk::Ok(r)) return r;
    state.font = run.font;
  }
  long em, scale;
  RunSpacing(run, &em, &scale);
  // Spacing is compared in points, not ems, so the same run at another size sets it afresh.
  Milli spacing = courier::At(em, size);
  op.clear();
  if (scale != state.scale) {
    AppendNumber(op, scale);
    op += " Tz\n";
    state.scale = scale;
  }
  // The spacing after each glyph matters only between glyphs.
  if (run.glyphs.size() > 1 && spacing != state.spacing) {
    AppendNumber(op, spacing);
    op += " Tc\n";
    state.spacing = spacing;
  }
  return op.empty() ? velk::Result::kOk : doc.AppendData(op.c_str());
}

velk::Result EmitRun(velk::Document &doc, const GlyphRun &run, Milli size, Milli x,
                     Milli baseline) {
  const Milli origin = x + courier::At(run.x, size);
  return velk::detail::ToResult(VELK_EmitGlyphs(
      doc.get(), static_cast<double>(origin) / 1000.0, static_cast<double>(baseline) / 1000.0,
      run.glyphs.data(), static_cast<uint32_t>(run.glyphs.size()), run.text.c_str()));
}

velk::Result ResetRunState(velk::Document &doc, RunState &state) {
  std::string op;
  // Only what differs from the defaults is written; state.font is kept, so a following run in that
  // font does not select it again.
  if (state.spacing != 0) op += "0 Tc\n";
  if (state.scale != 100000) op += "100 Tz\n";
  state.spacing = 0;
  state.scale = 100000;
  return op.empty() ? velk::Result::kOk : doc.AppendData(op.c_str());
}

} // namespace text2pdf

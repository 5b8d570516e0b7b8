// render.cpp - laid-out pages drawn through the library
//
// The layout says which lines go in which column; the library never starts a page by
// itself. All the page's text is one text object. The library's text object puts the
// first baseline at (50, 748) and the next ones 12 points apart, right for size 10 on its
// own 594 x 840 page; where the geometry puts a column elsewhere the text moves there
// (Tm), at any other size the leading is set to 1.2 times the size (TL), and a size with
// a fraction is set as it is (Tf), once the text object is open. A line that fits the
// library's wrap width goes through VELK_EmitText, whose own wrap thus never comes into
// play; a longer one (small sizes), and the first line of every column but the first
// (the library counts its columns from the last line of the column before), is escaped
// here and appended as it is. Bold runs are drawn filled and stroked with a thin line
// (text render mode 2). Underlines are thin filled rectangles and borders stroked ones,
// drawn after the text object, and wrap marks in a text object of their own.
//
// Characters Windows-1252 lacks are drawn from embedded fonts, each glyph at its cell
// (line_pieces.h). A line with any is set left to right in the page's text object, its
// Courier pieces and glyph runs in turn, each after the one before: a run selects its font
// in the text object and Courier is set back before the next Courier text; where the next
// piece does not start where the last one ended (cells skipped, a mark over the cell
// before) the current point moves there by a number in a TJ array. A run is drawn in the
// bold render mode where its cells are bold, with the character spacing (Tc) or scaling
// (Tz) that puts every glyph at its cell, set back right after it. A reader thus finds the
// line's text in its order, each mark right after its base.
//
// Numbers in the contents are formatted here from integers (thousandths of a point), so
// that no locale can change them.
#include "render.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "pdf_string.h"

namespace text2pdf {

// Sets n cells as one run: through the library, or escaped here and appended; in Courier,
// set back first where a glyph run left its own font.
velk::Result PageRenderer::Run(const unsigned char *cells, std::size_t n, bool ownEscape) {
  if (const velk::Result r = CourierFont(); !velk::Ok(r)) return r;
  const std::string_view run(reinterpret_cast<const char *>(cells), n);
  objectOpen_ = true;
  if (!ownEscape) return doc_.EmitText(run);
  op_.clear();
  AppendShowText(op_, run);
  return doc_.AppendData(op_.c_str());
}

velk::Result PageRenderer::CourierFont() {
  if (flowFont_ == 0) return velk::Result::kOk;
  flowFont_ = 0;
  op_ = "/F1 ";
  AppendNumber(op_, settings_.fontSize);
  op_ += " Tf\n";
  return doc_.AppendData(op_.c_str());
}

velk::Result PageRenderer::OpenText() {
  if (objectOpen_) return velk::Result::kOk;
  objectOpen_ = true;
  return doc_.EmitText(std::string_view("", 0));
}

// Moves the current point to x, in thousandths of an em from the line's start, where it is
// not there: a number in a TJ array, which moves it left for a positive number and right
// for a negative one, by thousandths of the font size.
void PageRenderer::MoveTo(long x) {
  if (x == at_) return;
  op_ += '[';
  AppendNumber(op_, (at_ - x) * 1000);
  op_ += "] TJ\n";
  at_ = x;
}

velk::Result PageRenderer::SetBoldStroke() {
  if (boldStrokeSet_) return velk::Result::kOk;
  boldStrokeSet_ = true;
  op_.clear();
  AppendNumber(op_, courier::At(courier::kBoldStroke, settings_.fontSize));
  op_ += " w\n";
  return doc_.AppendData(op_.c_str());
}

// Sets n cells of one attribute as a run at (x, baseline), bold in the fill-and-stroke
// render mode; an underlined run is noted for the page's underlines.
velk::Result PageRenderer::Courier(const unsigned char *cells, std::size_t n,
                                   unsigned char attributes, bool ownEscape, Milli x,
                                   Milli baseline) {
  if ((attributes & kBold) != 0) {
    if (const velk::Result r = SetBoldStroke(); !velk::Ok(r)) return r;
    if (const velk::Result r = doc_.AppendData("2 Tr\n"); !velk::Ok(r)) return r;
  }
  if (const velk::Result r = Run(cells, n, ownEscape); !velk::Ok(r)) return r;
  if ((attributes & kBold) != 0) {
    if (const velk::Result r = doc_.AppendData("0 Tr\n"); !velk::Ok(r)) return r;
  }
  if ((attributes & kUnderline) != 0) underlines_.push_back({x, baseline, n});
  return velk::Result::kOk;
}

// Sets the cells of one line, at (x, baseline), as runs of equal attributes.
velk::Result PageRenderer::Line(const Layout &layout, const PageLine &line, Milli x, Milli baseline,
                                bool ownEscape) {
  ownEscape = ownEscape || line.length > static_cast<std::size_t>(library::kWrapColumns);
  if (line.own) return PiecesLine(layout, line, x, baseline, ownEscape);
  const unsigned char *cells = layout.text.data() + line.start;
  if (layout.attributes.empty()) {
    // None of the cells held has attributes; when others of the input have, the line is
    // set as a run of plain cells among them would be.
    if (line.length == 0) return velk::Result::kOk;
    return layout.attributed ? Courier(cells, line.length, 0, ownEscape, x, baseline)
                             : Run(cells, line.length, ownEscape);
  }
  const unsigned char *bits = layout.attributes.data() + line.start;
  const Milli cell = courier::At(courier::kCellWidth, settings_.fontSize);
  std::size_t i = 0;
  while (i < line.length) {
    std::size_t j = i + 1;
    const unsigned char a = bits[i];
    while (j < line.length && bits[j] == a) j++;
    const velk::Result r =
        Courier(cells + i, j - i, a, ownEscape, x + static_cast<Milli>(i) * cell, baseline);
    if (!velk::Ok(r)) return r;
    i = j;
  }
  return velk::Result::kOk;
}

// A line of a layout with characters of their own cells: its Courier pieces and glyph
// runs left to right, each from where the one before ended, or moved to its place.
velk::Result PageRenderer::PiecesLine(const Layout &layout, const PageLine &line, Milli x,
                                      Milli baseline, bool ownEscape) {
  CutLine(layout, line, *settings_.fonts, &pieces_);
  if (const velk::Result r = OpenText(); !velk::Ok(r)) return r;
  const Milli cell = courier::At(courier::kCellWidth, settings_.fontSize);
  const long em = 600; // a cell, in thousandths of an em
  at_ = 0;
  std::size_t c = 0, g = 0;
  const std::vector<CourierPiece> &courier = pieces_.courier;
  const std::vector<GlyphRun> &runs = pieces_.runs;
  while (c < courier.size() || g < runs.size()) {
    // A Courier piece goes first when it starts before the next run; or, for a mark, no
    // later than the cell under it (the piece that ends with its base).
    const bool takeCourier =
        c < courier.size() && (g == runs.size() || courier[c].column < runs[g].column ||
                               (runs[g].mark && courier[c].column == runs[g].column));
    if (!takeCourier) {
      const GlyphRun &run = runs[g++];
      if ((run.attributes & kUnderline) != 0 && !run.mark)
        underlines_.push_back({x + static_cast<Milli>(run.column) * cell, baseline, run.cells});
      if (const velk::Result r = OpenCluster(run.cluster, run.column); !velk::Ok(r)) return r;
      if (const velk::Result r = FlowRun(run); !velk::Ok(r)) return r;
      if (const velk::Result r = CloseCluster(g); !velk::Ok(r)) return r;
      continue;
    }
    const CourierPiece &piece = courier[c++];
    // Spaces between glyph runs draw nothing: only their underline, if any, is drawn.
    if (piece.codes.find_first_not_of(' ') == std::string::npos) {
      if ((piece.attributes & kUnderline) != 0)
        underlines_.push_back(
            {x + static_cast<Milli>(piece.column) * cell, baseline, piece.codes.size()});
      continue;
    }
    if (const velk::Result r = CourierFont(); !velk::Ok(r)) return r;
    op_.clear();
    MoveTo(static_cast<long>(piece.column) * em);
    if (!op_.empty()) {
      if (const velk::Result r = doc_.AppendData(op_.c_str()); !velk::Ok(r)) return r;
    }
    if (const velk::Result r = OpenCluster(piece.cluster, piece.column); !velk::Ok(r)) return r;
    const auto *codes = reinterpret_cast<const unsigned char *>(piece.codes.data());
    const velk::Result r = Courier(codes, piece.codes.size(), piece.attributes, ownEscape,
                                   x + static_cast<Milli>(piece.column) * cell, baseline);
    if (!velk::Ok(r)) return r;
    at_ = static_cast<long>(piece.column + piece.codes.size()) * em;
    if (const velk::Result r = CloseCluster(g); !velk::Ok(r)) return r;
  }
  return velk::Result::kOk;
}

// A cell's character with marks over it is marked as a span whose text is the character
// and its marks: a reader that would see a mark drawn back over the cell before as a
// character of its own takes the cell's text from the span.
velk::Result PageRenderer::OpenCluster(const std::u32string &cluster, std::size_t column) {
  if (cluster.empty()) return velk::Result::kOk;
  op_ = "/Span << /ActualText ";
  AppendTextString(op_, cluster);
  op_ += " >> BDC\n";
  clusterCell_ = column;
  clusterOpen_ = true;
  return doc_.AppendData(op_.c_str());
}

// Ends the span of a cell's character and marks after its last mark: when the next run
// (runs[next]) is not one of its marks.
velk::Result PageRenderer::CloseCluster(std::size_t next) {
  if (!clusterOpen_) return velk::Result::kOk;
  const std::vector<GlyphRun> &runs = pieces_.runs;
  if (next < runs.size() && runs[next].mark && runs[next].column == clusterCell_)
    return velk::Result::kOk;
  clusterOpen_ = false;
  return doc_.AppendData("EMC\n");
}

// Draws a glyph run at its place on the line, from the current point.
velk::Result PageRenderer::FlowRun(const GlyphRun &run) {
  const Milli size = settings_.fontSize;
  const bool bold = (run.attributes & kBold) != 0;
  if (bold) {
    if (const velk::Result r = SetBoldStroke(); !velk::Ok(r)) return r;
  }
  op_.clear();
  MoveTo(run.x); // before the scaling, which would scale the move too
  if (!op_.empty()) {
    if (const velk::Result r = doc_.AppendData(op_.c_str()); !velk::Ok(r)) return r;
  }
  if (const velk::Result r = SetRunState(doc_, run, size, runState_, op_); !velk::Ok(r)) return r;
  if (bold) {
    if (const velk::Result r = doc_.AppendData("2 Tr\n"); !velk::Ok(r)) return r;
  }
  const velk::Result shown = velk::detail::ToResult(VELK_ShowGlyphs(
      doc_.get(), run.glyphs.data(), static_cast<uint32_t>(run.glyphs.size()), run.text.c_str()));
  if (!velk::Ok(shown)) return shown;
  flowFont_ = run.font;
  // The run's advance as drawn: stretched, or spaced out, except a run of one glyph, whose
  // spacing is not set (what follows it moves to its own place).
  long spacing, scale;
  RunSpacing(run, &spacing, &scale);
  at_ = run.x + run.advance - (scale == 100000 && run.glyphs.size() == 1 ? run.spacing : 0);
  if (const velk::Result r = ResetRunState(doc_, runState_); !velk::Ok(r)) return r;
  return bold ? doc_.AppendData("0 Tr\n") : velk::Result::kOk;
}

// Sets the lines of layout page p as text column `column` of the page. The page's text
// object is opened by its first line, unless something must be set before it (then
// through an empty run): a size with a fraction (Tf), the leading at a size other than 10
// (TL), the column's place where the library's text object does not put it (Tm).
velk::Result PageRenderer::Column(const Layout &layout, std::size_t p, int column) {
  const std::size_t first = layout.pages[p], end = layout.pages[p + 1];
  if (first == end) return velk::Result::kOk;
  const Milli size = settings_.fontSize;
  const TextFrame frame = settings_.geometry.Column(column);
  const bool later = column > 0;
  op_.clear();
  if (!textOpen_ && size % 1000 != 0) {
    op_ += "/F1 ";
    AppendNumber(op_, size);
    op_ += " Tf\n";
  }
  const Milli leading = courier::At(courier::kLeading, size);
  if (!textOpen_ && leading != library::kLeading * 1000L) {
    AppendNumber(op_, leading);
    op_ += " TL\n";
  }
  if (later || frame.left != library::kTextLeft * 1000L ||
      frame.firstBaseline != library::kFirstBaseline * 1000L) {
    op_ += "1 0 0 1 ";
    AppendNumber(op_, frame.left);
    op_ += ' ';
    AppendNumber(op_, frame.firstBaseline);
    op_ += " Tm\n";
  }
  if (!op_.empty()) {
    const std::string ops = op_;
    if (!textOpen_) {
      if (const velk::Result r = OpenText(); !velk::Ok(r)) return r;
    }
    if (const velk::Result r = doc_.AppendData(ops.c_str()); !velk::Ok(r)) return r;
  }
  textOpen_ = true;
  for (std::size_t i = first; i < end; i++) {
    if (i > first) {
      if (const velk::Result r = doc_.NewLine(); !velk::Ok(r)) return r;
    }
    const Milli baseline = frame.firstBaseline - static_cast<Milli>(i - first) * leading;
    const PageLine &line = layout.lines[i];
    const velk::Result r = Line(layout, line, frame.left, baseline, later && i == first);
    if (!velk::Ok(r)) return r;
    if (settings_.markWrapped && line.wrapped) {
      const Milli cell = courier::At(courier::kCellWidth, size);
      marks_.push_back({frame.left + static_cast<Milli>(line.length) * cell, baseline});
    }
  }
  return velk::Result::kOk;
}

// Draws the underlines collected on the page and the borders of its columns, after its
// text object.
velk::Result PageRenderer::DrawUnderlinesAndBorders(int columns) {
  const Milli size = settings_.fontSize;
  if (!underlines_.empty()) {
    const Milli cell = courier::At(courier::kCellWidth, size);
    for (const Underline &u : underlines_) {
      op_.clear();
      AppendNumber(op_, u.x);
      op_ += ' ';
      AppendNumber(op_, u.baseline - courier::At(courier::kUnderlineBelow, size));
      op_ += ' ';
      AppendNumber(op_, static_cast<Milli>(u.length) * cell);
      op_ += ' ';
      AppendNumber(op_, courier::At(courier::kUnderlineThickness, size));
      op_ += " re\n";
      if (const velk::Result r = doc_.AppendData(op_.c_str()); !velk::Ok(r)) return r;
    }
    if (const velk::Result r = doc_.AppendData("f\n"); !velk::Ok(r)) return r;
  }
  if (!settings_.borders) return velk::Result::kOk;
  // Around each column's cells, from a line above the first baseline to the descent of
  // the last line it holds, a few points out.
  op_ = "0.5 w\n";
  for (int k = 0; k < columns; k++) {
    const TextFrame frame = settings_.geometry.Column(k);
    const Milli pad = 3000;
    const Milli leading = courier::At(courier::kLeading, size);
    const Milli top = frame.firstBaseline + courier::At(800, size) + pad;
    const Milli bottom =
        frame.firstBaseline - (frame.Lines(size) - 1) * leading - courier::At(250, size) - pad;
    AppendNumber(op_, frame.left - pad);
    op_ += ' ';
    AppendNumber(op_, bottom);
    op_ += ' ';
    AppendNumber(op_, frame.Columns(size) * courier::At(courier::kCellWidth, size) + 2 * pad);
    op_ += ' ';
    AppendNumber(op_, top - bottom);
    op_ += " re\n";
  }
  op_ += "S\n";
  return doc_.AppendData(op_.c_str());
}

// Draws the wrap marks collected on the page, a '+' right after each line that goes on in
// the next, as a text object of its own after the page's text.
velk::Result PageRenderer::DrawMarks() {
  if (marks_.empty()) return velk::Result::kOk;
  op_ = "BT\n/F1 ";
  AppendNumber(op_, settings_.fontSize);
  op_ += " Tf\n";
  for (const Mark &m : marks_) {
    op_ += "1 0 0 1 ";
    AppendNumber(op_, m.x);
    op_ += ' ';
    AppendNumber(op_, m.baseline);
    op_ += " Tm\n(+) Tj\n";
  }
  op_ += "ET\n";
  return doc_.AppendData(op_.c_str());
}

std::size_t PageRenderer::Sheets(const Layout &layout) const {
  const auto columns = static_cast<std::size_t>(settings_.geometry.columns);
  return (layout.PageCount() + columns - 1) / columns;
}

velk::Result PageRenderer::RenderSheet(const Layout &layout, std::size_t sheet, std::size_t number,
                                       std::size_t total) {
  underlines_.clear();
  marks_.clear();
  textOpen_ = false;
  boldStrokeSet_ = false;
  objectOpen_ = false;
  flowFont_ = 0;
  runState_ = RunState{};
  const PageGeometry &g = settings_.geometry;
  const VELK_DocObject *contents = doc_.StartPage();
  if (contents == nullptr) return velk::Result::kHandle;
  if (settings_.header != nullptr) {
    const velk::Result r = DrawHeader(doc_, *settings_.header, number, total, g);
    if (!velk::Ok(r)) return r;
  }
  const auto wholeSize = static_cast<std::int32_t>((settings_.fontSize + 999) / 1000);
  if (const velk::Result r = doc_.SetFont(1, wholeSize); !velk::Ok(r)) return r;
  const std::size_t first = sheet * static_cast<std::size_t>(g.columns);
  int columns = 0;
  for (std::size_t p = first; p < layout.PageCount() && columns < g.columns; p++, columns++) {
    if (const velk::Result r = Column(layout, p, columns); !velk::Ok(r)) return r;
  }
  velk::Result result = doc_.EndPage();
  if (velk::Ok(result)) result = DrawUnderlinesAndBorders(g.columns);
  if (velk::Ok(result)) result = DrawMarks();
  if (velk::Ok(result) && settings_.contentsBytes != nullptr && contents->text != nullptr)
    *settings_.contentsBytes += std::strlen(contents->text);
  return result;
}

void PageRenderer::BeginInput(std::size_t sheets) {
  inputSheets_ = sheets;
  inputMade_ = 0;
}

velk::Result PageRenderer::RenderPages(const Layout &layout, bool last, std::size_t *taken) {
  const auto columns = static_cast<std::size_t>(settings_.geometry.columns);
  const std::size_t sheets = last ? Sheets(layout) : layout.PageCount() / columns;
  *taken = 0;
  for (std::size_t sheet = 0; sheet < sheets; sheet++) {
    inputMade_++;
    if (settings_.pages.Contains(++made_)) {
      const velk::Result r = RenderSheet(layout, sheet, inputMade_, inputSheets_);
      if (!velk::Ok(r)) return r;
      kept_++;
    }
    *taken = std::min(layout.PageCount(), (sheet + 1) * columns);
  }
  return velk::Result::kOk;
}

} // namespace text2pdf

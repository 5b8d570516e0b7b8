// line_pieces.cpp - cells to Courier pieces and glyph runs, left to right
#include "line_pieces.h"

#include "characters.h"

namespace text2pdf {
namespace {

constexpr long kCell = 600;

// Where a glyph's origin goes for it to sit centred in (or over) cells from x on.
long CentredOrigin(const GlyphChoice &choice, long x, std::size_t cells) {
  const long width = static_cast<long>(cells) * kCell;
  if (choice.advance > 0) return x + (width - choice.advance) / 2;
  return x + width / 2 - (choice.inkLeft + choice.inkWidth / 2);
}

// Where a glyph that takes cells of its own starts: at their left edge. Its advance in the
// document is its cells' width, and a reader's box of it runs from its origin that far, so
// its box is its cells, never past them into the next cell or off the page; its ink lies
// at most a point or two off their middle. A glyph with no advance sits centred over them.
long CellOrigin(const GlyphChoice &choice, long x, std::size_t cells) {
  return choice.advance > 0 ? x : CentredOrigin(choice, x, cells);
}

// The Courier piece that the cell at column goes into: the last one, when it may take the
// next cell (open), has the cell's attributes and ends right before it; else a new one.
CourierPiece &CourierAt(LinePieces *pieces, bool open, std::size_t column, unsigned char bits) {
  std::vector<CourierPiece> &courier = pieces->courier;
  if (open && !courier.empty() && courier.back().attributes == bits &&
      courier.back().column + courier.back().codes.size() == column)
    return courier.back();
  return pieces->NewPiece(column, bits);
}

// Puts a space at column into the last glyph run, as that run's font's space, when the run
// may take the next glyph (open), is not spaced out, has the space's attributes, ends right
// before it and its font has a space: it draws nothing and keeps the run whole across
// words. Returns whether it did.
bool TakeSpace(LinePieces *pieces, const FontPlan &plan, bool open, unsigned char bits,
               std::size_t column) {
  if (!open) return false; // there is a run, which the cell could continue
  GlyphRun &run = pieces->runs.back();
  uint16_t space = 0;
  if (run.spacing != 0 || run.attributes != bits || run.column + run.cells != column ||
      !plan.SpaceGlyph(run.font, &space))
    return false;
  run.glyphs.push_back(space);
  run.text += ' ';
  run.cells += 1;
  run.advance += kCell;
  return true;
}

// Continues the glyph run that ends right before cell (one that may take the next glyph)
// with the cells from there on that the loop of CutLine would put in it one by one: glyphs
// of the run's font, attributes and spacing that take cells of their own, and spaces, up
// to a cell of anything else. Most cells of a line in a script drawn from fonts go here,
// without the checks of the other kinds of cells; their glyphs and text are gathered on
// the stack and added to the run a chunk at a time, not a glyph at a time. Returns the
// first cell not taken.
std::size_t ExtendRun(const Layout &layout, const PageLine &line, const char32_t *shown,
                      const FontPlan &plan, GlyphRun &run, std::size_t cell) {
  const std::size_t end = line.start + line.length;
  // A run of glyphs that take cells of their own starts at its first cell's edge.
  if (shown == nullptr || run.x != static_cast<long>(run.column) * kCell) return cell;
  uint16_t space = 0;
  const bool spaces = run.spacing == 0 && plan.SpaceGlyph(run.font, &space);
  // What the loop compares, in locals: the text gathered below is written through char
  // pointers, after which the compiler would read the run's and layout's members afresh.
  const int32_t font = run.font;
  const long spacing = run.spacing;
  const unsigned char bits = run.attributes;
  const unsigned char *codes = layout.text.data();
  const unsigned char *attributes = layout.attributes.empty() ? nullptr : layout.attributes.data();
  const bool marked = !layout.marks.empty();
  const char32_t *const from = shown - line.start; // from[cell] is what the cell shows
  constexpr std::size_t kChunk = 64;
  uint16_t glyphs[kChunk];
  char text[4 * kChunk];
  std::size_t n = 0, bytes = 0, cells = 0;
  long advance = 0;
  const auto flush = [&] {
    run.glyphs.insert(run.glyphs.end(), glyphs, glyphs + n);
    run.text.append(text, bytes);
    run.cells += cells;
    run.advance += advance;
    n = bytes = cells = 0;
    advance = 0;
  };
  while (cell < end) {
    const char32_t c = from[cell];
    if ((attributes != nullptr ? attributes[cell] : 0) != bits) break;
    if (marked && layout.Marks(cell) != nullptr) break;
    if (c == 0) { // the font's space, as TakeSpace puts it
      if (!spaces || codes[cell] != ' ') break;
      glyphs[n++] = space;
      text[bytes++] = ' ';
      cells += 1;
      advance += kCell;
      cell += 1;
    } else {
      if (c == Layout::kWideTail) break; // the tail of no character: the loop passes it
      const GlyphChoice &choice = plan.Choice(c);
      if (choice.font != font || choice.advance <= 0) break;
      const std::size_t width = cell + 1 < end && from[cell + 1] == Layout::kWideTail ? 2 : 1;
      if (static_cast<long>(width) * kCell - choice.width != spacing) break;
      glyphs[n++] = choice.glyph;
      bytes += Utf8Bytes(choice.replaced ? char32_t{0xFFFD} : c, text + bytes);
      cells += width;
      advance += choice.width + spacing;
      cell += width;
    }
    if (n == kChunk) flush();
  }
  flush();
  return cell;
}

} // namespace

void LinePieces::Clear() {
  for (CourierPiece &piece : courier) sparePieces_.push_back(std::move(piece));
  for (GlyphRun &run : runs) spareRuns_.push_back(std::move(run));
  courier.clear();
  runs.clear();
}

CourierPiece &LinePieces::NewPiece(std::size_t column, unsigned char attributes) {
  if (sparePieces_.empty()) {
    courier.emplace_back();
  } else {
    courier.push_back(std::move(sparePieces_.back()));
    sparePieces_.pop_back();
  }
  CourierPiece &piece = courier.back();
  piece.column = column;
  piece.codes.clear();
  piece.attributes = attributes;
  piece.cluster.clear();
  return piece;
}

GlyphRun &LinePieces::NewRun() {
  if (spareRuns_.empty()) return runs.emplace_back();
  runs.push_back(std::move(spareRuns_.back()));
  spareRuns_.pop_back();
  GlyphRun &run = runs.back(); // every member as a GlyphRun starts, its buffers kept
  run.font = 0;
  run.x = run.spacing = run.advance = 0;
  run.column = run.cells = 0;
  run.attributes = 0;
  run.mark = false;
  run.glyphs.clear();
  run.text.clear();
  run.cluster.clear();
  return run;
}

void CutLine(const Layout &layout, const PageLine &line, const FontPlan &plan, LinePieces *pieces) {
  pieces->Clear();
  bool open = false;        // the last glyph run may take the next glyph
  bool courierOpen = false; // the last Courier piece may take the next cell
  const std::size_t end = line.start + line.length;
  const char32_t *shown = layout.LineCharacters(line);
  const bool marked = !layout.marks.empty();
  for (std::size_t cell = line.start; cell < end; cell++) {
    const std::size_t column = cell - line.start;
    const char32_t c = shown != nullptr ? shown[column] : 0;
    if (c == Layout::kWideTail) continue;
    const unsigned char bits = layout.Attributes(cell);
    const std::u32string *marks = marked ? layout.Marks(cell) : nullptr;
    if (c == 0 && marks == nullptr) {
      // A cell that shows its code: a space that the glyph run before it takes, or Courier
      // text, together with the cells after it that show their codes too, with the same
      // attributes and no marks (they go in the same piece).
      if (layout.text[cell] == ' ' && TakeSpace(pieces, plan, open, bits, column)) continue;
      std::size_t stop = cell + 1, limit = end;
      if (marked) {
        const auto next = layout.marks.lower_bound(stop);
        if (next != layout.marks.end() && next->first < limit) limit = next->first;
      }
      while (stop < limit && (shown == nullptr || shown[stop - line.start] == 0) &&
             layout.Attributes(stop) == bits)
        stop++;
      CourierAt(pieces, courierOpen, column, bits)
          .codes.append(reinterpret_cast<const char *>(layout.text.data() + cell), stop - cell);
      courierOpen = true;
      cell = stop - 1;
      continue;
    }
    const std::size_t cells =
        shown != nullptr && cell + 1 < end && shown[column + 1] == Layout::kWideTail ? 2 : 1;
    const GlyphChoice *choice = c != 0 ? &plan.Choice(c) : nullptr;
    // The marks drawn over the cell, if any: its character is then a piece or run of its
    // own, which a reader is told holds the character and its marks.
    std::u32string cluster;
    if (marks != nullptr) {
      for (char32_t m : *marks) {
        const GlyphChoice &mark = plan.Choice(m);
        if (mark.font != 0 && !mark.replaced) cluster += m;
      }
    }
    if (!cluster.empty()) {
      open = false;
      courierOpen = false;
      char32_t base = c;
      if (choice == nullptr)
        base = Windows1252Character(layout.text[cell]);
      else if (choice->font == 0)
        base = '?';
      else if (choice->replaced)
        base = 0xFFFD;
      cluster.insert(cluster.begin(), base);
    }
    if (c == 0 && layout.text[cell] == ' ' && TakeSpace(pieces, plan, open, bits, column)) continue;
    if (choice == nullptr || choice->font == 0) {
      // Courier: the cell's code, or '?' for a character no font (not even a replacement)
      // draws.
      const unsigned char code = choice == nullptr ? layout.text[cell] : '?';
      CourierPiece &piece = CourierAt(pieces, courierOpen, column, bits);
      piece.codes += static_cast<char>(code);
      if (!cluster.empty()) piece.cluster = cluster;
      courierOpen = true;
    } else {
      const long x = static_cast<long>(column) * kCell;
      std::vector<GlyphRun> &runs = pieces->runs;
      GlyphRun *run = runs.empty() ? nullptr : &runs.back();
      const long spacing =
          choice->advance > 0 ? static_cast<long>(cells) * kCell - choice->width : 0;
      if (!open || run == nullptr || run->font != choice->font || run->attributes != bits ||
          run->column + run->cells != column || choice->advance <= 0 || run->spacing != spacing ||
          run->x - static_cast<long>(run->column) * kCell != CellOrigin(*choice, 0, cells)) {
        run = &pieces->NewRun();
        run->font = choice->font;
        run->x = CellOrigin(*choice, x, cells);
        run->spacing = spacing;
        run->column = column;
        run->attributes = bits;
      }
      run->cells += cells;
      run->advance += choice->width + spacing;
      run->glyphs.push_back(choice->glyph);
      open = choice->advance > 0;
      AppendUtf8(run->text, choice->replaced ? char32_t{0xFFFD} : c);
      if (!cluster.empty()) {
        run->cluster = cluster;
      } else if (open) {
        // The cells after it that the run takes as they come, in one go.
        cell = ExtendRun(layout, line, shown, plan, *run, cell + cells) - 1;
        continue;
      }
    }
    if (!cluster.empty()) {
      for (char32_t m : *marks) {
        const GlyphChoice &mark = plan.Choice(m);
        if (mark.font == 0 || mark.replaced) continue; // nothing to draw it with
        GlyphRun &run = pieces->NewRun();
        run.font = mark.font;
        run.x = CentredOrigin(mark, static_cast<long>(column) * kCell, cells);
        run.column = column;
        run.cells = cells;
        run.attributes = bits;
        run.mark = true;
        run.advance = mark.width;
        run.glyphs.push_back(mark.glyph);
        AppendUtf8(run.text, m);
        open = false;
        courierOpen = false;
      }
    }
  }
}

} // namespace text2pdf

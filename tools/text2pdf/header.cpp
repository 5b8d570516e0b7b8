// header.cpp - the header line at the top of every page
//
// The header is a text object of its own, appended before the page's text, so that it has
// its own font size and place whatever size the text is. Its three parts sit on the grid
// of 6-point cells of the header line (page_frame.h) across the text area: the left from
// cell 0, the centre in the middle, the right up to the last cell. Texts become
// Windows-1252 codes by the character rules, as the text's characters do; with the
// system's fonts, characters Windows-1252 lacks keep cells of their own on the same grid
// and are drawn from the embedded fonts after the header's text object.
#include "header.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "glyph_runs.h"
#include "line_pieces.h"
#include "page_frame.h"
#include "pdf_string.h"
#include "pipeline.h"

namespace text2pdf {
namespace {

// Appends "1 0 0 1 X Y Tm\n" for the header cell.
void MoveToCell(std::string &out, const PageGeometry &g, int cell) {
  out += "1 0 0 1 ";
  AppendNumber(out, g.areaLeft + header_line::kCellWidth * cell);
  out += ' ';
  AppendNumber(out, g.HeaderBaseline());
  out += " Tm\n";
}

// UTF-8 text as the cells that show it: without fonts stand-ins, '?' for what has none;
// with them, characters Windows-1252 lacks in cells of their own. No tab or control
// survives; the lines the text would make are joined by a space.
HeaderText Cells(std::string_view utf8, bool unicode) {
  LayoutSettings settings;
  settings.columns = 1 << 20;
  settings.lines = 1 << 20;
  settings.tabSize = 1;
  settings.unicode = unicode;
  const Layout layout = LayOut(utf8, settings);
  HeaderText cells;
  for (const PageLine &line : layout.lines) {
    if (!cells.codes.empty()) cells.codes += ' ';
    const std::size_t at = cells.codes.size();
    cells.codes.append(reinterpret_cast<const char *>(layout.text.data()) + line.start,
                       line.length);
    if (!line.own) continue;
    cells.shown.resize(at, 0);
    const char32_t *shown = layout.LineCharacters(line);
    for (std::size_t i = 0; i < line.length; i++) {
      cells.shown += shown != nullptr ? shown[i] : 0;
      if (const std::u32string *marks = layout.Marks(line.start + i)) cells.marks[at + i] = *marks;
    }
  }
  if (!cells.shown.empty()) cells.shown.resize(cells.codes.size(), 0);
  return cells;
}

// The cells cut to at most `most`, keeping the end after "..."; the second cell of a wide
// character whose first is cut off becomes a space.
HeaderText KeepEnd(HeaderText text, std::size_t most) {
  if (most < 4) most = 4;
  if (text.size() <= most) return text;
  const std::size_t cut = text.size() - (most - 3);
  HeaderText kept;
  kept.codes = "..." + text.codes.substr(cut);
  if (!text.shown.empty()) {
    kept.shown = std::u32string(3, 0) + text.shown.substr(cut);
    if (kept.shown[3] == Layout::kWideTail) {
      kept.shown[3] = 0;
      kept.codes[3] = ' ';
    }
  }
  for (const auto &[cell, marks] : text.marks) {
    if (cell >= cut) kept.marks[cell - cut + 3] = marks;
  }
  return kept;
}

// Plain codes as header text.
HeaderText Plain(std::string codes) {
  HeaderText text;
  text.codes = std::move(codes);
  return text;
}

// Cuts text to its first n cells; a wide character cut in two becomes a space.
void Truncate(HeaderText &text, std::size_t n) {
  if (n >= text.size()) return;
  text.codes.resize(n);
  if (!text.shown.empty()) {
    if (n > 0 && n < text.shown.size() && text.shown[n] == Layout::kWideTail) {
      text.shown[n - 1] = 0;
      text.codes[n - 1] = ' ';
    }
    text.shown.resize(n);
  }
  text.marks.erase(text.marks.lower_bound(n), text.marks.end());
}

// The time through strftime: "" when the calendar cannot show it or the format gives
// nothing.
std::string FormatTime(const PageHeader &header, const char *format) {
  if (!header.timeShown) return std::string();
  char text[512];
  const std::size_t n = std::strftime(text, sizeof text, format, &header.parts);
  return std::string(text, n);
}

// A field of a header format with its escapes expanded, in UTF-8.
std::string Expand(std::string_view field, const PageHeader &header, std::size_t page,
                   std::size_t pages) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); i++) {
    if (field[i] != '$' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    switch (c) {
    case 'n':
      out += header.shortName;
      break;
    case 'N':
      out += header.fullName;
      break;
    case '%':
      out += std::to_string(page);
      break;
    case '=':
      out += std::to_string(pages);
      break;
    case 'T':
      out += header.timeShown ? FormatTime(header, "%H:%M:%S") : std::string(8, '?');
      break;
    case 'D': {
      const std::size_t end = i + 1 < field.size() && field[i + 1] == '{' ? field.find('}', i) : 0;
      if (end != 0 && end != std::string_view::npos) {
        out += FormatTime(header, std::string(field.substr(i + 2, end - i - 2)).c_str());
        i = end;
      } else {
        out += header.timeShown ? FormatTime(header, "%Y-%m-%d") : std::string(10, '?');
      }
      break;
    }
    case '$':
      out += '$';
      break;
    default: // not an escape: as it is
      out += '$';
      out += c;
      break;
    }
  }
  return out;
}

// The three fields of a page's header (left, centre, right) on the header's cells, and
// where the centre and the right one begin.
struct HeaderFields {
  HeaderText field[3];
  int centre = 0, right = 0;
};

HeaderFields LayOutFields(const PageHeader &header, std::size_t page, std::size_t pages,
                          const PageGeometry &geometry) {
  const bool unicode = header.fonts != nullptr;
  HeaderFields out;
  HeaderText *fields = out.field;
  if (header.format == nullptr || header.format->text.empty()) {
    char count[64];
    const int n = std::snprintf(count, sizeof count, "Page %zu of %zu", page, pages);
    fields[0] = header.name;
    fields[1] = header.time;
    fields[2] = Plain(std::string(count, static_cast<std::size_t>(n)));
  } else {
    const std::string_view text = header.format->text;
    std::string_view parts[3];
    std::size_t count = 0, at = 0;
    while (count < 3) {
      const std::size_t bar = count < 2 ? text.find('|', at) : std::string_view::npos;
      parts[count++] = text.substr(at, bar == std::string_view::npos ? text.npos : bar - at);
      if (bar == std::string_view::npos) break;
      at = bar + 1;
    }
    const int slot[3][3] = {{0, -1, -1}, {0, 2, -1}, {0, 1, 2}}; // where each part goes
    for (std::size_t i = 0; i < count; i++)
      fields[slot[count - 1][i]] = Cells(Expand(parts[i], header, page, pages), unicode);
  }
  const int cells = geometry.HeaderCells();
  const auto right = static_cast<int>(fields[2].size() < static_cast<std::size_t>(cells)
                                          ? fields[2].size()
                                          : static_cast<std::size_t>(cells));
  Truncate(fields[2], static_cast<std::size_t>(right));
  const int centre = (cells - static_cast<int>(fields[1].size())) / 2;
  const bool ownFormat = header.format != nullptr && !header.format->text.empty();
  if (!ownFormat && centre + static_cast<int>(fields[1].size()) >= cells - right) {
    // Paper too narrow for the time between the name and the page number: the time gives
    // way, so that the two do not overprint, and the name has the cells before the page's.
    fields[1] = HeaderText();
    const int room = cells - right - 1;
    fields[0] =
        KeepEnd(Cells(header.fullName, unicode), static_cast<std::size_t>(room > 1 ? room : 1));
  }
  if (ownFormat) {
    // The left field gives way to the others, keeping its end.
    const int room = (fields[1].empty() ? cells - right : centre) - 1;
    fields[0] = KeepEnd(fields[0], static_cast<std::size_t>(room > 4 ? room : 4));
  }
  out.centre = centre;
  out.right = cells - right;
  return out;
}

// A field set from a cell: its codes in Courier, into the header's text object; its glyph
// runs kept for after it.
void SetField(std::string &out, const HeaderText &text, const PageGeometry &g, int cell,
              const FontPlan *fonts, std::vector<std::pair<int, GlyphRun>> *runs) {
  if (text.shown.empty() || fonts == nullptr) {
    MoveToCell(out, g, cell);
    AppendShowText(out, text.codes);
    return;
  }
  Layout layout;
  layout.text.assign(text.codes.begin(), text.codes.end());
  layout.characters.assign(text.shown.begin(), text.shown.end());
  layout.segments.push_back({0, text.size(), 0});
  layout.marks = text.marks;
  PageLine line{0, text.size()};
  line.own = true;
  layout.lines.push_back(line);
  layout.pages = {0, 1};
  LinePieces pieces;
  CutLine(layout, line, *fonts, &pieces);
  bool set = false;
  for (const CourierPiece &piece : pieces.courier) {
    if (piece.codes.find_first_not_of(' ') == std::string::npos) continue;
    MoveToCell(out, g, cell + static_cast<int>(piece.column));
    AppendShowText(out, piece.codes);
    set = true;
  }
  if (!set) { // the field is there for a reader, even with nothing of Courier's
    MoveToCell(out, g, cell);
    AppendShowText(out, std::string());
  }
  for (GlyphRun &run : pieces.runs) runs->emplace_back(cell, std::move(run));
}

// Draws glyph runs of the header line, each a text object of its own; the spacing and
// scaling they set are set back after them.
velk::Result DrawRuns(velk::Document &doc, const std::vector<std::pair<int, GlyphRun>> &runs,
                      const PageGeometry &g) {
  const Milli size = header_line::kFontSize * 1000L;
  RunState state;
  std::string op;
  for (const auto &[cell, run] : runs) {
    if (const velk::Result r = SetRunState(doc, run, size, state, op); !velk::Ok(r)) return r;
    const Milli x = g.areaLeft + header_line::kCellWidth * cell;
    if (const velk::Result r = EmitRun(doc, run, size, x, g.HeaderBaseline()); !velk::Ok(r))
      return r;
  }
  return ResetRunState(doc, state);
}

} // namespace

PageHeader MakeHeader(const char *name, std::time_t when, bool utc, const PageGeometry &geometry,
                      const HeaderFormat &format, const FontPlan *fonts) {
  PageHeader header;
  header.format = &format;
  header.fonts = fonts;
  header.fullName = name;
  const char *slash = std::strrchr(name, '/');
  header.shortName = slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
  header.timeShown =
      (utc ? gmtime_r(&when, &header.parts) : localtime_r(&when, &header.parts)) != nullptr;
  if (utc && header.timeShown) header.parts.tm_zone = "UTC"; // %Z: gmtime_r says GMT
  if (!format.text.empty()) return header;

  // The default header: the time, then the name in the cells before it.
  const bool unicode = fonts != nullptr;
  const std::string time = FormatTime(header, format.dateFormat.c_str());
  if (!header.timeShown || (time.empty() && !format.dateFormat.empty())) {
    header.time = Plain(std::string(header_line::kTimeCells, '?')); // past what the calendar shows
  } else {
    header.time = Cells(time, unicode);
  }
  const int timeCell = (geometry.HeaderCells() - static_cast<int>(header.time.size())) / 2;
  header.name =
      KeepEnd(Cells(name, unicode), static_cast<std::size_t>(timeCell > 1 ? timeCell - 1 : 1));
  return header;
}

void NoteHeader(const PageHeader &header, FontPlan &plan, std::size_t times) {
  const auto note = [&plan, times](const HeaderText &text) {
    for (const char32_t c : text.shown) {
      if (c != 0 && c != Layout::kWideTail) plan.Note(c, times);
    }
    for (const auto &[cell, marks] : text.marks) {
      for (const char32_t m : marks) plan.Note(m, times);
    }
  };
  if (header.format == nullptr || header.format->text.empty()) {
    note(header.time);
    note(Cells(header.fullName, true)); // the name whole, as narrow paper may show it
    return;
  }
  // Page numbers are digits: the first page's header has every other character.
  const std::string_view text = header.format->text;
  std::size_t at = 0;
  for (int part = 0; part < 3; part++) {
    const std::size_t bar = part < 2 ? text.find('|', at) : std::string_view::npos;
    note(Cells(
        Expand(text.substr(at, bar == std::string_view::npos ? text.npos : bar - at), header, 1, 1),
        true));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
}

velk::Result DrawHeader(velk::Document &doc, const PageHeader &header, std::size_t page,
                        std::size_t pages, const PageGeometry &geometry) {
  const HeaderFields laid = LayOutFields(header, page, pages, geometry);
  const HeaderText *fields = laid.field;
  const bool ownFormat = header.format != nullptr && !header.format->text.empty();
  std::vector<std::pair<int, GlyphRun>> runs;
  std::string out = "BT\n/F1 " + std::to_string(header_line::kFontSize) + " Tf\n";
  SetField(out, fields[0], geometry, 0, header.fonts, &runs);
  if (!fields[1].empty() || !ownFormat)
    SetField(out, fields[1], geometry, laid.centre, header.fonts, &runs);
  if (!fields[2].empty() || !ownFormat)
    SetField(out, fields[2], geometry, laid.right, header.fonts, &runs);
  out += "ET\n";
  if (const velk::Result r = doc.AppendData(out.c_str()); !velk::Ok(r)) return r;
  return runs.empty() ? velk::Result::kOk : DrawRuns(doc, runs, geometry);
}

} // namespace text2pdf

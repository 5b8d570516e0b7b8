// header.cpp - the header line at the top of every page
//
// The header is a text object of its own, appended before the page's text, so that it has
// its own font size and place whatever size the text is. Its three parts sit on the grid
// of 6-point cells of the header line (page_frame.h) across the text area: the left from
// cell 0, the centre in the middle, the right up to the last cell. Texts become
// Windows-1252 codes by the character rules, as the text's characters do.
#include "header.h"

#include <cstdio>
#include <cstring>
#include <string_view>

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

// UTF-8 text as the codes that show it: stand-ins, '?' for what has none; no tab or
// control survives.
std::string Codes(std::string_view utf8) {
  LayoutSettings settings;
  settings.columns = 1 << 20;
  settings.lines = 1 << 20;
  settings.tabSize = 1;
  const Layout layout = LayOut(utf8, settings);
  std::string codes;
  for (const PageLine &line : layout.lines) {
    if (!codes.empty()) codes += ' ';
    codes.append(reinterpret_cast<const char *>(layout.text.data()) + line.start, line.length);
  }
  return codes;
}

// The codes cut to at most `most` cells, keeping the end after "...".
std::string KeepEnd(std::string codes, std::size_t most) {
  if (most < 4) most = 4;
  if (codes.size() <= most) return codes;
  return "..." + codes.substr(codes.size() - (most - 3));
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

} // namespace

PageHeader MakeHeader(const char *name, std::time_t when, bool utc, const PageGeometry &geometry,
                      const HeaderFormat &format) {
  PageHeader header;
  header.format = &format;
  header.fullName = name;
  const char *slash = std::strrchr(name, '/');
  header.shortName = slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
  header.timeShown =
      (utc ? gmtime_r(&when, &header.parts) : localtime_r(&when, &header.parts)) != nullptr;
  if (utc && header.timeShown) header.parts.tm_zone = "UTC"; // %Z: gmtime_r says GMT
  if (!format.text.empty()) return header;

  // The default header: the time, then the name in the cells before it.
  const std::string time = FormatTime(header, format.dateFormat.c_str());
  if (!header.timeShown || (time.empty() && !format.dateFormat.empty())) {
    header.time.assign(header_line::kTimeCells, '?'); // past what the calendar can show
  } else {
    header.time = Codes(time);
  }
  const int timeCell = (geometry.HeaderCells() - static_cast<int>(header.time.size())) / 2;
  header.name = KeepEnd(Codes(name), static_cast<std::size_t>(timeCell > 1 ? timeCell - 1 : 1));
  return header;
}

velk::Result DrawHeader(velk::Document &doc, const PageHeader &header, std::size_t page,
                        std::size_t pages, const PageGeometry &geometry) {
  std::string fields[3]; // left, centre, right, in codes
  if (header.format == nullptr || header.format->text.empty()) {
    char count[64];
    const int n = std::snprintf(count, sizeof count, "Page %zu of %zu", page, pages);
    fields[0] = header.name;
    fields[1] = header.time;
    fields[2].assign(count, static_cast<std::size_t>(n));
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
      fields[slot[count - 1][i]] = Codes(Expand(parts[i], header, page, pages));
  }
  const int cells = geometry.HeaderCells();
  const auto right = static_cast<int>(fields[2].size() < static_cast<std::size_t>(cells)
                                          ? fields[2].size()
                                          : static_cast<std::size_t>(cells));
  fields[2].resize(static_cast<std::size_t>(right));
  const int centre = (cells - static_cast<int>(fields[1].size())) / 2;
  const bool ownFormat = header.format != nullptr && !header.format->text.empty();
  if (!ownFormat && centre + static_cast<int>(fields[1].size()) >= cells - right) {
    // Paper too narrow for the time between the name and the page number: the time gives
    // way, so that the two do not overprint, and the name has the cells before the page's.
    fields[1].clear();
    const int room = cells - right - 1;
    fields[0] = KeepEnd(Codes(header.fullName), static_cast<std::size_t>(room > 1 ? room : 1));
  }
  if (ownFormat) {
    // The left field gives way to the others, keeping its end.
    const int room = (fields[1].empty() ? cells - right : centre) - 1;
    fields[0] = KeepEnd(fields[0], static_cast<std::size_t>(room > 4 ? room : 4));
  }
  std::string out = "BT\n/F1 " + std::to_string(header_line::kFontSize) + " Tf\n";
  MoveToCell(out, geometry, 0);
  AppendShowText(out, fields[0]);
  if (!fields[1].empty() || header.format == nullptr || header.format->text.empty()) {
    MoveToCell(out, geometry, centre);
    AppendShowText(out, fields[1]);
  }
  if (!fields[2].empty() || header.format == nullptr || header.format->text.empty()) {
    MoveToCell(out, geometry, cells - right);
    AppendShowText(out, fields[2]);
  }
  out += "ET\n";
  return doc.AppendData(out.c_str());
}

} // namespace text2pdf

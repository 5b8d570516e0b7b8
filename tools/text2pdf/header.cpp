// header.cpp - the header line at the top of every page
//
// The header is a text object of its own, appended before the page's text, so that it has
// its own font size and place whatever size the text is. Its three parts sit on the grid
// of 6-point cells of the header line (page_frame.h) across the text area: the name from
// cell 0, the time in the middle, "Page N of M" up to the last cell.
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

} // namespace

PageHeader MakeHeader(const char *name, std::time_t when, bool utc, int nameCells) {
  PageHeader header;
  // The name's characters as the text's are: stand-ins, '?' for what has none.
  LayoutSettings settings;
  settings.columns = 1 << 20;
  settings.lines = 1 << 20;
  settings.tabSize = 1;
  const Layout layout = LayOut(std::string_view(name), settings);
  const std::string_view cells(reinterpret_cast<const char *>(layout.text.data()),
                               layout.text.size());
  const auto most = static_cast<std::size_t>(nameCells > 4 ? nameCells : 4);
  if (cells.size() > most) {
    header.name = "...";
    header.name += cells.substr(cells.size() - (most - 3));
  } else {
    header.name = cells;
  }

  struct tm parts;
  char time[header_line::kTimeCells + 1];
  if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr ||
      std::strftime(time, sizeof time, "%Y-%m-%d %H:%M", &parts) != header_line::kTimeCells) {
    header.time.assign(header_line::kTimeCells, '?'); // past what the calendar can show
  } else {
    header.time = time;
  }
  return header;
}

velk::Result DrawHeader(velk::Document &doc, const PageHeader &header, std::size_t page,
                        std::size_t pages, const PageGeometry &geometry) {
  char count[64];
  const int n = std::snprintf(count, sizeof count, "Page %zu of %zu", page, pages);
  std::string out = "BT\n/F1 " + std::to_string(header_line::kFontSize) + " Tf\n";
  MoveToCell(out, geometry, 0);
  AppendShowText(out, header.name);
  MoveToCell(out, geometry, geometry.HeaderTimeCell());
  AppendShowText(out, header.time);
  MoveToCell(out, geometry, geometry.HeaderCells() - n);
  AppendShowText(out, std::string_view(count, static_cast<std::size_t>(n)));
  out += "ET\n";
  return doc.AppendData(out.c_str());
}

} // namespace text2pdf

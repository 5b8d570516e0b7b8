// header.cpp - the header line at the top of every page
//
// The header is a text object of its own, appended before the page's text, so that it has
// its own font size and place whatever size the text is. Its three parts sit on the grid
// of 6-point cells of the header line (page_frame.h): the name from cell 0, the time in
// the middle, "Page N of M" up to the last cell.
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
void MoveToCell(std::string &out, int cell) {
  char op[64];
  std::snprintf(op, sizeof op, "1 0 0 1 %d %d Tm\n",
                header_line::kLeft + header_line::kCellWidth * cell, header_line::kBaseline);
  out += op;
}

} // namespace

PageHeader MakeHeader(const char *name, std::time_t when, bool utc) {
  PageHeader header;
  // The name's characters as the text's are: stand-ins, '?' for what has none.
  LayoutSettings settings;
  settings.columns = 1 << 20;
  settings.lines = 1 << 20;
  settings.tabSize = 1;
  const Layout layout = LayOut(std::string_view(name), settings);
  const std::string_view cells(reinterpret_cast<const char *>(layout.text.data()),
                               layout.text.size());
  constexpr auto kNameCells = static_cast<std::size_t>(header_line::kNameCells);
  if (cells.size() > kNameCells) {
    header.name = "...";
    header.name += cells.substr(cells.size() - (kNameCells - 3));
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
                        std::size_t pages) {
  char count[64];
  const int n = std::snprintf(count, sizeof count, "Page %zu of %zu", page, pages);
  std::string out = "BT\n/F1 " + std::to_string(header_line::kFontSize) + " Tf\n";
  MoveToCell(out, 0);
  AppendShowText(out, header.name);
  MoveToCell(out, header_line::kTimeCell);
  AppendShowText(out, header.time);
  MoveToCell(out, header_line::kCells - n);
  AppendShowText(out, std::string_view(count, static_cast<std::size_t>(n)));
  out += "ET\n";
  return doc.AppendData(out.c_str());
}

} // namespace text2pdf

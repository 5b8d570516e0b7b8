// options.h - the command line of velk-text2pdf
#ifndef TEXT2PDF_OPTIONS_H
#define TEXT2PDF_OPTIONS_H

#include <optional>
#include <vector>

#include "header.h"
#include "page_frame.h"
#include "page_range.h"
#include "paper.h"

namespace text2pdf {

constexpr Milli kDefaultFontSize = 10000;
constexpr int kDefaultTabSize = 8;
constexpr int kMaxTabSize = 16;
constexpr int kMaxTextColumns = 9;

struct Options {
  std::vector<const char *> inputs;  // in the order given; "-": standard input; at least one
  const char *output = nullptr;      // "-": standard output
  const char *title = nullptr;       // nullptr, or the header's name for every input
  bool header = true;                // a header line on every page
  int lines = 0;                     // lines to a text column; 0: as many as fit
  Milli fontSize = kDefaultFontSize; // in thousandths of a point
  int columns = 0;                   // characters to a line; 0: as many as fit
  PageGeometry geometry;             // the paper as it lies, margins, text columns
  bool borders = false;              // a frame around each text column
  bool truncate = false;             // long lines cut, not wrapped
  bool markWrapped = false;          // a mark after each line that goes on in the next
  PageRange pages;                   // the pages of the document to keep
  HeaderFormat headerFormat;         // what the header line shows
  const char *pagesGiven = nullptr;  // --pages as given, for messages
  bool compress = true;
  bool raw = false;
  int tabSize = kDefaultTabSize;
  bool lineNumbers = false;
  const char *encoding = nullptr; // nullptr: UTF-8, or UTF-16 after its byte-order mark
  const char *font = "monospace"; // fontconfig pattern of the main font for characters
                                  // Windows-1252 lacks
};

// Reads the command line. Returns the options to go on with; or, after --help or
// --version or after saying what is wrong, nothing, with the exit status in *status.
std::optional<Options> ParseCommandLine(int argc, char **argv, int *status);

} // namespace text2pdf

#endif

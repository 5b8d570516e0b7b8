// options.h - the command line of velk-text2pdf
#ifndef TEXT2PDF_OPTIONS_H
#define TEXT2PDF_OPTIONS_H

#include <optional>
#include <vector>

namespace text2pdf {

constexpr int kDefaultFontSize = 10;
constexpr int kDefaultTabSize = 8;
constexpr int kMaxTabSize = 16;

struct Options {
  std::vector<const char *> inputs; // in the order given; "-": standard input; at least one
  const char *output = nullptr;     // "-": standard output
  const char *title = nullptr;      // nullptr, or the header's name for every input
  bool header = true;               // a header line on every page
  int lines = 0;                    // 0: as many as fit the page at the font size
  int fontSize = kDefaultFontSize;
  int columns = 0; // 0: as many as fit the page at the font size
  bool compress = true;
  bool raw = false;
  int tabSize = kDefaultTabSize;
  bool lineNumbers = false;
  const char *encoding = nullptr; // nullptr: UTF-8, or UTF-16 after its byte-order mark
};

// Reads the command line. Returns the options to go on with; or, after --help or
// --version or after saying what is wrong, nothing, with the exit status in *status.
std::optional<Options> ParseCommandLine(int argc, char **argv, int *status);

} // namespace text2pdf

#endif

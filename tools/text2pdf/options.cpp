// options.cpp - the command line of velk-text2pdf
//
// Read with getopt_long: a long option may be given by any prefix of its name that no
// other option's name begins with (--out, --font=8), and its value follows as the next
// argument or after '='. Options and inputs may be mixed, in order; "--" ends the options.
// getopt_long says nothing itself: the messages are the command's own.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "messages.h"
#include "page_frame.h"
#include "transcode.h"
#include "velk.h"

namespace text2pdf {
namespace {

// Each prints on standard output and returns 0, or the errno of a write that failed.
int PrintHelp() {
  // errno is cleared first because a successful call leaves an old value in place; what is
  // returned after EOF then comes from this write and not from some earlier call.
  errno = 0;
  return std::fputs(
             "Usage: velk-text2pdf [OPTION]... [INPUT]... -o OUTPUT\n"
             "Turn plain text into a PDF: Courier, 80 columns to a line, 60 lines to a page (on\n"
             "A4 at the default font size), a header line on every page. Each INPUT starts on a\n"
             "new page. With no INPUT, or when INPUT is -, read standard input; -o - writes the\n"
             "PDF to standard output.\n"
             "\n"
             "  -o, --output FILE  write the PDF to FILE (required); FILE is replaced only\n"
             "                     once the new document is complete\n"
             "      --paper NAME   the paper: a4, letter, legal, a3, a5, or WIDTHxHEIGHT in\n"
             "                     points or with mm, cm or in (default: the system's paper from\n"
             "                     PAPERSIZE or /etc/papersize, else a4)\n"
             "  -r, --landscape    the paper turned on its side\n"
             "      --margins L:R:T:B\n"
             "                     margins in points, an empty one keeping its default\n"
             "                     (50:64:40:40); the header lies in the top one\n"
             "  -1 ... -9, --columns N\n"
             "                     N columns of text side by side on a page (default 1)\n"
             "      --borders      a frame around each column of text\n"
             "      --font NAME    the font for characters Windows-1252 lacks, a fontconfig\n"
             "                     pattern (default monospace); others come from the fonts\n"
             "                     that have them\n"
             "      --font-size N  font size in points, 1 to 72, such as 10 or 10.5 (default 10);\n"
             "                     lines hold as many characters, and columns as many lines, as\n"
             "                     fit\n"
             "      --chars-per-line N\n"
             "                     characters to a line, 1 to as many as fit (default: all)\n"
             "  -L, --lines-per-page N\n"
             "                     lines to a column, 1 to as many as fit (default: all)\n"
             "      --truncate-lines\n"
             "                     cut a line longer than the characters to a line there\n"
             "      --mark-wrapped-lines\n"
             "                     mark each line that goes on in the next with a '+' after it\n"
             "      --pages RANGE  only these pages of the document, counted over all inputs:\n"
             "                     a comma list of N, N-M, -M, N-, odd and even\n"
             "      --tab-size N   tab stops every N columns, 1 to 16 (default 8)\n"
             "      --line-numbers\n"
             "                     start each input line with its number\n"
             "      --encoding NAME\n"
             "                     the input's encoding, any name iconv knows (default UTF-8;\n"
             "                     without it a UTF-16 byte-order mark selects UTF-16)\n"
             "      --title TEXT   the name shown in the header, for every input\n"
             "      --header TEXT  what the header shows: LEFT, LEFT|RIGHT or LEFT|CENTRE|RIGHT,\n"
             "                     with $n the name, $N the name as given, $% the page, $= the\n"
             "                     pages of the input, $D the date, $T the time, $D{FORMAT} the\n"
             "                     time through strftime, $$ a dollar sign\n"
             "      --date-format FORMAT\n"
             "                     the time in the default header, through strftime (default\n"
             "                     %Y-%m-%d %H:%M)\n"
             "      --no-header    no header line\n"
             "      --no-compress  write the page contents uncompressed\n"
             "      --raw          take the input bytes as Windows-1252 codes, not as UTF-8\n"
             "  -h, --help         show this help and exit\n"
             "      --version      show the version and exit\n"
             "Long options may be shortened to any prefix that names only one of them.\n"
             "\n"
             "The header shows the input's name (stdin for standard input), its modification\n"
             "time (the current time for standard input; SOURCE_DATE_EPOCH, in UTC, when it is\n"
             "set) and \"Page N of M\", counting the pages of that input.\n"
             "A line longer than the columns goes on to the next line, unless cut; a form feed\n"
             "starts a new column of text; LF, CR LF and CR all end a line. Text that\n"
             "Windows-1252 has is set in Courier; any other character is drawn from the system's\n"
             "fonts (found with fontconfig, embedded as subsets) in the same grid of cells: East\n"
             "Asian wide characters take two cells, combining marks go over the character before\n"
             "them. A character no installed font has shows as a replacement glyph, and the\n"
             "number of such characters is told at the end. Scripts that need shaping or\n"
             "right-to-left order show their characters one to a cell, in logical order. With no\n"
             "fonts at all, a character Windows-1252 lacks becomes its plain stand-in (U+2010\n"
             "'-', U+2192 '->', box drawing '-', '|' or '+') or else '?'. Each byte of invalid\n"
             "input shows as '?'. Backspace overstrikes as on a terminal (X BS X bold, _ BS X\n"
             "underlined); escape sequences are dropped; any other control character shows as\n"
             "'?'.\n"
             "\n"
             "Exit status: 0 done, 1 a file could not be read or written, 2 a wrong command "
             "line.\n",
             stdout) == EOF
             ? errno
             : 0;
}

// Works as PrintHelp does. stdout is buffered, so 0 means only that stdio took the text;
// ParseCommandLine hands the result to StandardOutputWritten before it settles the exit status.
int PrintVersion() {
  errno = 0;
  return std::printf("%s %s\n", kProgram, VELK_VERSION_STRING) < 0 ? errno : 0;
}

// getopt_long's codes for the options without a short form, past every character.
enum OptionId : int {
  // The four options that also have a letter use that letter as their code, so the short and the
  // long form arrive at the same case in ParseCommandLine. Where the form matters, as in messages
  // about the lines, the index from getopt_long tells them apart.
  kOutput = 'o',
  kHelp = 'h',
  kLandscape = 'r',
  kLines = 'L',
  kColumns = 256, // characters to a line
  // Only --columns N has this code. The short forms -1 to -9 come back as the characters '1' to
  // '9' and have cases of their own.
  kTextColumns,
  kPaper,
  kMargins,
  kBorders,
  kTruncate,
  kPages,
  kHeaderText,
  kDateFormat,
  kMarkWrapped,
  kFont,
  kFontSize,
  kTabSize,
  kLineNumbers,
  kEncoding,
  kTitle,
  kNoHeader,
  kNoCompress,
  kRaw,
  kVersion,
};

// An option, and what its value must be, for messages (nullptr: it takes none).
struct OptionInfo {
  // The flag member is nullptr in every row, which makes getopt_long return val, an OptionId,
  // instead of storing it somewhere.
  struct option getopt;
  // Worded to follow "needs" in a message. For the two limits that depend on the page, Needs puts
  // a computed range in its place.
  const char *needs;
};

// GetoptTable copies these rows in the same order, so the index getopt_long reports is also an
// index into this table. A new option needs a row here, a code in OptionId and a case in
// ParseCommandLine, without which the default case would refuse it; a short form must be added to
// kShortOptions too. The order of the rows is also the order in which ambiguous names are listed.
const OptionInfo kOptions[] = {
    {{"output", required_argument, nullptr, kOutput}, "a file name"},
    {{"paper", required_argument, nullptr, kPaper},
     "a4, letter, legal, a3, a5 or WIDTHxHEIGHT (points, or with mm, cm or in)"},
    {{"landscape", no_argument, nullptr, kLandscape}, nullptr},
    {{"margins", required_argument, nullptr, kMargins},
     "LEFT:RIGHT:TOP:BOTTOM in points, any of them empty"},
    {{"columns", required_argument, nullptr, kTextColumns}, "a number from 1 to 9"},
    {{"borders", no_argument, nullptr, kBorders}, nullptr},
    {{"truncate-lines", no_argument, nullptr, kTruncate}, nullptr},
    {{"pages", required_argument, nullptr, kPages},
     "pages as a comma list of N, N-M, -M, N-, odd and even"},
    {{"mark-wrapped-lines", no_argument, nullptr, kMarkWrapped}, nullptr},
    {{"chars-per-line", required_argument, nullptr, kColumns}, "a number of characters"},
    {{"lines-per-page", required_argument, nullptr, kLines}, "a number of lines"},
    {{"font", required_argument, nullptr, kFont}, "a fontconfig pattern"},
    {{"font-size", required_argument, nullptr, kFontSize},
     "a number from 1 to 72, with at most two decimals"},
    {{"tab-size", required_argument, nullptr, kTabSize}, "a number from 1 to 16"},
    {{"line-numbers", no_argument, nullptr, kLineNumbers}, nullptr},
    {{"encoding", required_argument, nullptr, kEncoding},
     "the name of an encoding (iconv -l lists them)"},
    {{"title", required_argument, nullptr, kTitle}, "a text"},
    {{"header", required_argument, nullptr, kHeaderText}, "a text"},
    {{"date-format", required_argument, nullptr, kDateFormat}, "a format of strftime"},
    {{"no-header", no_argument, nullptr, kNoHeader}, nullptr},
    {{"no-compress", no_argument, nullptr, kNoCompress}, nullptr},
    {{"raw", no_argument, nullptr, kRaw}, nullptr},
    {{"help", no_argument, nullptr, kHelp}, nullptr},
    {{"version", no_argument, nullptr, kVersion}, nullptr},
};

// Options in getopt_long's form, ended by a zero entry; "-" first: every INPUT comes back
// in order as the value of option 1, whatever POSIXLY_CORRECT says; ":" then: a missing
// value comes back as ':'.
constexpr const char kShortOptions[] = "-:ho:rL:123456789";

struct GetoptTable {
  struct option entries[std::size(kOptions) + 1];
  // The empty initialiser zeroes the whole array. The loop fills all entries but the last, which
  // stays zero and is where getopt_long stops looking.
  GetoptTable() : entries() {
    for (std::size_t i = 0; i < std::size(kOptions); i++) entries[i] = kOptions[i].getopt;
  }
};

// The characters and lines that fit a column of text at the font size.
int ColumnsThatFit(const PageGeometry &g, Milli fontSize) {
  // The first column of text is the measure for all of them; the result is below 1 when not even
  // one character fits, which ParseCommandLine tests for.
  return g.Column(0).Columns(fontSize);
}
int LinesThatFit(const PageGeometry &g, Milli fontSize) {
  return g.Column(0).Lines(fontSize);
}
// With wrap marks: a full line leaves one cell after it for its mark, before the next
// column of text, or before the paper's edge after the last column.
int MarkedColumnsThatFit(const PageGeometry &g, Milli fontSize) {
  // Two limits apply, and the smaller wins: the whole cells inside the column itself, and the
  // cells up to the next obstacle less one for the mark. The mark may therefore stand in the
  // margin or the gutter and need not cost the text a cell.
  const TextFrame first = g.Column(0), last = g.Column(g.columns - 1);
  const Milli cell = courier::At(courier::kCellWidth, fontSize);
  // The last column has only the paper's edge to its right, so its room includes the right margin.
  Milli room = g.width - last.left;
  // Between columns the room runs from the start of one to the start of the next: its width and
  // the gutter.
  if (g.columns > 1) room = std::min(room, first.width + g.gutter);
  // With 545 points of room and cells 6 points wide, 90 cells fit and 89 remain beside the mark; a
  // column that itself holds 80 characters keeps its 80.
  return std::min(first.Columns(fontSize), static_cast<int>(room / cell) - 1);
}

// Parses a font size, a decimal number from 1 to 72 with at most two digits after the
// point, into thousandths of a point; false when the text is anything else.
bool ParseFontSize(const char *text, Milli *size) {
  Milli whole = 0, fraction = 0;
  // decimals is -1 until the point is seen and counts the digits after it from then on, so it also
  // tells which part the loop is in.
  int digits = 0, decimals = -1;
  for (const char *p = text; *p != '\0'; p++) {
    // A point is taken only once and only after a digit, so ".5" and "1.2.3" are refused.
    if (*p == '.' && decimals < 0 && digits > 0) {
      decimals = 0;
    } else if (*p >= '0' && *p <= '9' && decimals < 2 && digits < 6) {
      // The whole part stops at six digits, which keeps the multiplication by 1000 below about a
      // thousand million and clear of overflow even in 32 bits.
      if (decimals < 0) {
        whole = whole * 10 + (*p - '0');
        digits++;
      } else {
        fraction = fraction * 10 + (*p - '0');
        decimals++;
      }
    } else {
      return false;
    }
  }
  // Refuses an empty text, and a point with nothing after it, as in "10.".
  if (digits == 0 || decimals == 0) return false;
  // One decimal counts hundreds of thousandths, two count tens: "10.5" gives 10 * 1000 + 5 * 100 =
  // 10500, and "10.25" gives 10000 + 25 * 10 = 10250. Without a point fraction is 0 and the factor
  // does not matter.
  const Milli milli = whole * 1000 + fraction * (decimals == 1 ? 100 : 10);
  // The range is tested on the scaled value, so that the decimals count: "0.99" is 990 and too
  // small, "72.01" is 72010 and too large. *size is written only after this test, so a refused
  // text leaves it as it was.
  if (milli < 1000 || milli > library::kMaxFontSize * 1000L) return false;
  *size = milli;
  return true;
}

// Parses margins LEFT:RIGHT:TOP:BOTTOM in points into *margins; an empty or missing field
// keeps its value. false when the text is anything else.
bool ParseMargins(const char *text, Margins *margins) {
  // The order here is the order of the fields in the text. Each is stored as soon as it is read,
  // so after a failure *margins may hold some of the new values; the caller gives up in that case.
  double *fields[] = {&margins->left, &margins->right, &margins->top, &margins->bottom};
  const char *p = text;
  for (double *field : fields) {
    const char *end = std::strchr(p, ':');
    const std::string value = end != nullptr ? std::string(p, end) : std::string(p);
    // Skipping an empty field is what lets "::20" set the top margin alone: left and right are
    // empty, top becomes 20, and the text ends before bottom.
    if (!value.empty()) {
      // strtod would also take leading spaces, a sign, "inf" and "nan"; asking for a digit first
      // rules these out, and with them negative margins.
      if (value[0] < '0' || value[0] > '9') return false;
      char *stop;
      const double points = std::strtod(value.c_str(), &stop);
      // Anything left after the number, such as a unit, is refused. A number too large for a
      // double comes back as infinity and fails the comparison with kLargestSide.
      if (*stop != '\0' || points > kLargestSide) return false;
      *field = points;
    }
    // The text may end after any field, so "50" sets only the left margin.
    if (end == nullptr) return true;
    p = end + 1;
  }
  return false; // a fifth field
}

// Parses a whole decimal number from low to high into *value; false when the text is
// anything else.
bool ParseNumber(const char *text, long low, long high, int *value) {
  // strtol skips leading spaces and accepts a sign, so the first character is checked here; this
  // also refuses an empty text.
  if (text[0] < '0' || text[0] > '9') return false;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // otherwise make a good number fail below.
  errno = 0;
  char *end;
  const long n = std::strtol(text, &end, 10);
  // *end catches trailing text, as in "12x". *value is written only when every test passes, so
  // callers can pass a field that already holds its default. high must itself fit an int, as the
  // result is narrowed to one.
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *value = static_cast<int>(n);
  return true;
}

// What a long option's value must be, for messages; --lines and --columns depend on the
// font size given so far.
std::string Needs(const OptionInfo &info, const PageGeometry &g, Milli fontSize) {
  if (info.getopt.val == kLines)
    return "a number from 1 to " + std::to_string(LinesThatFit(g, fontSize));
  if (info.getopt.val == kColumns)
    return "a number from 1 to " + std::to_string(ColumnsThatFit(g, fontSize));
  return info.needs;
}

// Serves the cases where getopt_long gives no index: an option in its short form, or the code in
// optopt after a missing value. Codes without a row, such as 1 for an input or the digits '1' to
// '9', give nullptr.
const OptionInfo *FindByCode(int code) {
  for (const OptionInfo &info : kOptions) {
    if (info.getopt.val == code) return &info;
  }
  return nullptr;
}

// Says what is wrong with the long option argument (without its "--"), which getopt_long
// refused: no option begins so, several do, or it took a value it has none for.
void ComplainLongOption(const char *argument) {
  // argument must begin with "--". The name is compared up to any '=', the way getopt_long matches
  // prefixes, to find out again why it was refused: "--pa" matches paper and pages and is
  // ambiguous, "--bor=1" matches only borders, which takes no value.
  const char *name = argument + 2;
  const char *equals = std::strchr(name, '=');
  const std::size_t n =
      equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
  std::string list;
  const OptionInfo *found = nullptr;
  std::size_t count = 0;
  for (const OptionInfo &info : kOptions) {
    // An empty name, as in "--=x", would match every option as a prefix; skipped, it is reported
    // as unknown.
    if (n == 0 || std::strncmp(info.getopt.name, name, n) != 0) continue;
    if (info.getopt.name[n] == '\0') { // the exact name wins
      found = &info;
      // Earlier rows may already have been counted as prefixes, so the count is set to 1 and not
      // raised.
      count = 1;
      break;
    }
    found = &info;
    count++;
    // Keeps the message short: no name is added once the list has 224 characters. The longest
    // addition is 22, so the list stays below 256, while count goes on and still tells that the
    // name is ambiguous.
    if (list.size() < 256 - 32)
      list += (list.empty() ? "--" : ", --") + std::string(info.getopt.name);
  }
  if (count == 0) {
    Complain("unknown option %s (see --help)", argument);
  } else if (count > 1) {
    // The precision n prints the name without its "=value".
    Complain("option --%.*s is ambiguous: %s (see --help)", static_cast<int>(n), name,
             list.c_str());
  } else {
    Complain("option --%s takes no value (see --help)", found->getopt.name);
  }
}

} // namespace

// Works in two steps: the loop stores each option as it comes, then the checks that need the whole
// command line run. A repeated option replaces its earlier value, except that inputs add up and
// --margins changes only the fields it names. The result keeps pointers into argv, which must
// outlive it. *status starts as a usage error, so a complaint needs only to return nothing.
std::optional<Options> ParseCommandLine(int argc, char **argv, int *status) {
  static const GetoptTable table;
  Options opt;
  // What depends on others that may come later (the lines and characters that fit depend
  // on the paper, margins, columns and font size), kept as given and checked once the whole
  // command line is read.
  const char *givenLines = nullptr, *givenColumns = nullptr;
  const char *linesName = "lines-per-page", *columnsName = "chars-per-line";
  // Left empty without --paper, so that the system's paper is looked up only when it is needed.
  std::optional<Paper> paper;
  bool landscape = false;
  Margins margins;
  int textColumns = 1;
  *status = kExitUsage;
  opterr = 0;
  optind = 0; // a fresh start of getopt_long's own state
  for (;;) {
    // getopt_long writes index only for a long option, so it is reset on each round; a value left
    // from the round before would name the wrong row for a short option.
    int index = -1;
    const int code = getopt_long(argc, argv, kShortOptions, table.entries, &index);
    if (code == -1) break;
    const OptionInfo *info = index >= 0 ? &kOptions[index] : FindByCode(code);
    const char *shown = info != nullptr ? info->getopt.name : "";
    switch (code) {
    case 1:
      // A lone "-" is no option to getopt_long and arrives here too, keeping its place among the
      // inputs.
      opt.inputs.push_back(optarg);
      break;
    case kOutput:
      opt.output = optarg;
      break;
    case kLines:
      givenLines = optarg;
      // -L and --lines-per-page share a code; the index shows which one was typed, so that a later
      // complaint can name it.
      linesName = index >= 0 ? "lines-per-page" : "L";
      break;
    case kColumns:
      givenColumns = optarg;
      break;
    case kPaper:
      paper = ParsePaper(optarg);
      if (!paper) {
        Complain("option --paper needs %s, from %g to %g points a side, not '%s'", info->needs,
                 kSmallestSide, kLargestSide, optarg);
        return std::nullopt;
      }
      break;
    case kLandscape:
      landscape = true;
      break;
    case kMargins:
      if (!ParseMargins(optarg, &margins)) {
        Complain("option --margins needs %s, not '%s'", info->needs, optarg);
        return std::nullopt;
      }
      break;
    case kTextColumns:
      if (!ParseNumber(optarg, 1, kMaxTextColumns, &textColumns)) {
        int characters;
        // A number too large for text columns, such as 80, was probably meant as characters to a
        // line, and the message then points to --chars-per-line. A text like "abc" or "0" fails
        // here as well and gets the ordinary message.
        if (ParseNumber(optarg, 1, 1 << 20, &characters)) {
          Complain("option --columns needs a number of text columns from 1 to %d, not '%s' "
                   "(--chars-per-line sets the characters to a line)",
                   kMaxTextColumns, optarg);
        } else {
          Complain("option --%s needs %s, not '%s'", shown, info->needs, optarg);
        }
        return std::nullopt;
      }
      break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      // Each digit is an option of its own, so "-12" is read as -1 and then -2 and leaves two
      // columns.
      textColumns = code - '0';
      break;
    case kBorders:
      opt.borders = true;
      break;
    case kTruncate:
      opt.truncate = true;
      break;
    case kPages:
      if (const std::optional<PageRange> range = PageRange::Parse(optarg)) {
        opt.pages = *range;
        opt.pagesGiven = optarg;
      } else {
        Complain("option --pages needs %s, not '%s'", info->needs, optarg);
        return std::nullopt;
      }
      break;
    case kMarkWrapped:
      opt.markWrapped = true;
      break;
    case kTabSize:
      if (!ParseNumber(optarg, 1, kMaxTabSize, &opt.tabSize)) {
        Complain("option --%s needs %s, not '%s'", shown, info->needs, optarg);
        return std::nullopt;
      }
      break;
    case kFontSize:
      if (!ParseFontSize(optarg, &opt.fontSize)) {
        Complain("option --%s needs %s, not '%s'", shown, info->needs, optarg);
        return std::nullopt;
      }
      break;
    case kFont:
      if (optarg[0] == '\0') {
        Complain("option --%s needs %s, not an empty text", shown, info->needs);
        return std::nullopt;
      }
      opt.font = optarg;
      break;
    case kLineNumbers:
      opt.lineNumbers = true;
      break;
    case kEncoding:
      opt.encoding = optarg;
      break;
    case kTitle:
      opt.title = optarg;
      break;
    case kHeaderText:
      opt.headerFormat.text = optarg;
      // Turns the header on again, so that of --header and --no-header the later one decides.
      opt.header = true;
      break;
    case kDateFormat:
      opt.headerFormat.dateFormat = optarg;
      break;
    case kNoHeader:
      opt.header = false;
      break;
    case kNoCompress:
      opt.compress = false;
      break;
    case kRaw:
      opt.raw = true;
      break;
    // Acts at once: nothing after it is read and no output file is asked for, but a mistake before
    // it on the command line is reported first. Returning nothing with status 0 tells the caller
    // to stop without an error.
    case kHelp:
      *status = StandardOutputWritten(PrintHelp()) ? 0 : kExitFailed;
      return std::nullopt;
    case kVersion:
      *status = StandardOutputWritten(PrintVersion()) ? 0 : kExitFailed;
      return std::nullopt;
    case ':': { // a value missing at the end of the command line
      // With its value missing, the option was the last argument and optind is already past it, so
      // this is the option as typed. The text is needed because optopt is 'o' for both -o and
      // --output.
      const char *argument = argv[optind - 1];
      const OptionInfo *missing = FindByCode(optopt);
      if (argument[0] == '-' && argument[1] == '-' && missing != nullptr) {
        Complain("option --%s needs %s", missing->getopt.name,
                 Needs(*missing, opt.geometry, opt.fontSize).c_str());
      } else if (optopt == 'L') {
        Complain("option -L needs a number of lines (see --help)");
      } else {
        Complain("option -%c needs a file name (see --help)", optopt);
      }
      return std::nullopt;
    }
    default: { // '?': refused
      const char *argument = argv[optind - 1];
      if (optopt == 0 || (argument[0] == '-' && argument[1] == '-')) {
        ComplainLongOption(argument);
      } else {
        Complain("unknown option -%c (see --help)", optopt);
      }
      return std::nullopt;
    }
    }
  }
  // What follows "--" is INPUT.
  for (int i = optind; i < argc; i++) opt.inputs.push_back(argv[i]);

  if (opt.output == nullptr) {
    Complain("missing -o OUTPUT (see --help)");
    return std::nullopt;
  }
  if (opt.output[0] == '\0') {
    Complain("option -o needs a file name, not an empty one");
    return std::nullopt;
  }
  // From here on the order matters: the sheet is settled and turned, the geometry is made from it,
  // and only then can the lines and characters that fit be counted.
  Paper sheet = paper ? *paper : SystemPaper();
  // Only the sheet is turned. The margins are passed on as given and so refer to the page as it
  // lies: left is the left side of the turned page.
  if (landscape) std::swap(sheet.width, sheet.height);
  opt.geometry = MakeGeometry(sheet.width, sheet.height, margins, textColumns);
  const int lines = LinesThatFit(opt.geometry, opt.fontSize);
  // Marks can lower the limit, so --chars-per-line is checked against the smaller number when they
  // are wanted.
  const int columns = opt.markWrapped ? MarkedColumnsThatFit(opt.geometry, opt.fontSize)
                                      : ColumnsThatFit(opt.geometry, opt.fontSize);
  // Tested before the given limits, since a range from 1 to 0 would refuse every number with a
  // message that helps nobody.
  if (lines < 1 || columns < 1) {
    Complain("the page leaves no room for a line of text: %gx%g points, margins %g:%g:%g:%g, "
             "%d column%s of text, font size %g",
             sheet.width, sheet.height, margins.left, margins.right, margins.top, margins.bottom,
             textColumns, textColumns == 1 ? "" : "s", static_cast<double>(opt.fontSize) / 1000);
    return std::nullopt;
  }
  // Without the option opt.lines stays 0, which stands for as many as fit.
  if (givenLines != nullptr && !ParseNumber(givenLines, 1, lines, &opt.lines)) {
    // The second character of linesName is the end of the string for "L", which gets one dash; the
    // long name gets two.
    Complain("option %s%s needs a number from 1 to %d, not '%s'", linesName[1] ? "--" : "-",
             linesName, lines, givenLines);
    return std::nullopt;
  }
  if (givenColumns != nullptr && !ParseNumber(givenColumns, 1, columns, &opt.columns)) {
    Complain("option --%s needs a number from 1 to %d, not '%s'", columnsName, columns,
             givenColumns);
    return std::nullopt;
  }
  // The 0 that means as many as fit would let lines fill the column and could leave no cell for
  // the mark, so the lower limit is stored as a number.
  if (givenColumns == nullptr && opt.markWrapped) opt.columns = columns;
  // Checked after the loop so that the order of the two options makes no difference.
  if (opt.raw && opt.encoding != nullptr) {
    Complain("options --raw and --encoding exclude each other (see --help)");
    return std::nullopt;
  }
  // The empty name is tested first and so does not reach EncodingKnown.
  if (opt.encoding != nullptr && (opt.encoding[0] == '\0' || !EncodingKnown(opt.encoding))) {
    Complain("unknown encoding '%s' (iconv -l lists them)", opt.encoding);
    return std::nullopt;
  }
  // Done last, when inputs both among the options and after "--" have been collected; it ensures
  // that the list returned has at least one entry.
  if (opt.inputs.empty()) opt.inputs.push_back("-");
  *status = 0;
  return opt;
}

} // namespace text2pdf

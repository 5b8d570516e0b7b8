// paper.cpp - paper sizes by name or measure, and the system's default paper
#include "paper.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace text2pdf {
namespace {

// The papers known by name, in points to a hundredth (ISO sizes from millimetres).
struct NamedPaper {
  const char *name;
  Paper paper;
};
// Names are in lower case because ParsePaper lowers its input before comparing. SystemPaper falls
// back on the first entry, so the order matters.
constexpr NamedPaper kPapers[] = {
    {"a4", {595.28, 841.89}},  {"letter", {612, 792}},   {"legal", {612, 1008}},
    {"a3", {841.89, 1190.55}}, {"a5", {419.53, 595.28}},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A positive decimal number (digits, one optional point), or nothing.
std::optional<double> Number(std::string_view text) {
  // Signs, exponents and spaces are refused below, while "12." and ".5" pass.
  if (text.empty() || text.size() > 16) return std::nullopt;
  bool point = false, digit = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

} // namespace

// Tries the known names first, then reads WIDTHxHEIGHT with one optional unit at the end that
// holds for both sides. "210x297mm" gives 210 * 72 / 25.4 = 595.28 by 841.89, the same as "a4".
std::optional<Paper> ParsePaper(std::string_view text) {
  const std::string lower = Lower(text);
  for (const NamedPaper &named : kPapers) {
    if (lower == named.name) return named.paper;
  }
  double unit = 1; // points
  std::string_view measure = lower;
  static const struct {
    const char *suffix;
    double points;
  } kUnits[] = {{"mm", 72 / 25.4}, {"cm", 720 / 25.4}, {"in", 72}, {"pt", 1}};
  for (const auto &u : kUnits) {
    const std::string_view suffix = u.suffix;
    // The suffix must leave something before it, so a bare "mm" is not stripped and fails for want
    // of an x.
    if (measure.size() > suffix.size() &&
        measure.substr(measure.size() - suffix.size()) == suffix) {
      measure.remove_suffix(suffix.size());
      unit = u.points;
      break;
    }
  }
  const std::size_t x = measure.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<double> width = Number(measure.substr(0, x));
  const std::optional<double> height = Number(measure.substr(x + 1));
  if (!width || !height) return std::nullopt;
  // Rounded before the limits are checked, so the comparison is with the size that is returned.
  const Paper paper{std::round(*width * unit * 100) / 100, std::round(*height * unit * 100) / 100};
  if (paper.width < kSmallestSide || paper.width > kLargestSide || paper.height < kSmallestSide ||
      paper.height > kLargestSide)
    return std::nullopt;
  return paper;
}

// Asks PAPERSIZE, then the file named by PAPERCONF or /etc/papersize, then takes the built-in
// default. A PAPERSIZE that does not parse is passed over without a message. When from is given,
// it receives the source that decided.
Paper SystemPaper(std::string *from) {
  if (const char *name = std::getenv("PAPERSIZE"); name != nullptr && name[0] != '\0') {
    if (const std::optional<Paper> paper = ParsePaper(name)) {
      if (from != nullptr) *from = "PAPERSIZE";
      return *paper;
    }
  }
  const char *conf = std::getenv("PAPERCONF");
  const std::string file = conf != nullptr && conf[0] != '\0' ? conf : "/etc/papersize";
  std::ifstream in(file);
  std::string line;
  // A file that cannot be opened leaves the stream failed, so the loop is skipped and the default
  // is used.
  while (in && std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // Stopping at \r lets a file with CRLF line ends parse.
    const std::size_t end = line.find_first_of(" \t\r", start);
    if (const std::optional<Paper> paper = ParsePaper(line.substr(start, end - start))) {
      if (from != nullptr) *from = file;
      return *paper;
    }
    // Only the first line that is neither blank nor a comment counts; if it names no paper, later
    // lines are not tried.
    break;
  }
  if (from != nullptr) *from = "the default";
  return kPapers[0].paper;
}

} // namespace text2pdf

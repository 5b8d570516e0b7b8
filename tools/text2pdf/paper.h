// paper.h - paper sizes by name or measure, and the system's default paper
#ifndef TEXT2PDF_PAPER_H
#define TEXT2PDF_PAPER_H

#include <optional>
#include <string>
#include <string_view>

namespace text2pdf {

// A paper's size in points, upright (portrait).
struct Paper {
  double width;
  double height;
};

// The smallest and largest side a page may have, in points.
constexpr double kSmallestSide = 3;
constexpr double kLargestSide = 14400;

// A paper by name (a4, letter, legal, a3, a5, in any case) or by measure, WIDTHxHEIGHT in
// points or with one unit after both (mm, cm, in, pt): "a4", "210x297mm", "8.5x11in",
// "600x800". Nothing when the text is neither, or a side lies outside the sizes a page may
// have.
std::optional<Paper> ParsePaper(std::string_view text);

// The system's paper, as the libpaper library finds it: PAPERSIZE, else the first word of
// the file that PAPERCONF names or of /etc/papersize; A4 when none names a paper this
// command knows. *from says where it came from, for messages.
Paper SystemPaper(std::string *from = nullptr);

} // namespace text2pdf

#endif

// page_range.h - which pages of the document to keep (--pages)
#ifndef TEXT2PDF_PAGE_RANGE_H
#define TEXT2PDF_PAGE_RANGE_H

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace text2pdf {

// A set of page numbers (from 1), given as a comma list of N, N-M, -M, N-, odd and even.
class PageRange {
public:
  // All pages.
  PageRange() = default;
  // The range the text gives, or nothing when it is not one.
  static std::optional<PageRange> Parse(std::string_view text);

  bool Contains(std::size_t page) const;

private:
  struct Span {
    std::size_t first, last; // inclusive
    int parity;              // 0 any, 1 odd, 2 even
  };
  std::vector<Span> spans_; // empty: every page
};

} // namespace text2pdf

#endif

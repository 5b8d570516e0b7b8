// page_range.cpp - which pages of the document to keep (--pages)
#include "page_range.h"

#include <limits>

namespace text2pdf {
namespace {

// Turns a page list into spans and answers whether a page lies in one of them. Parse cuts the text
// at commas and gives up at the first bad item, so a caller gets the whole range or nothing.
// Contains then tries the spans in turn; they may overlap and come in any order.
constexpr std::size_t kLastPage = std::numeric_limits<std::size_t>::max();

// A page number from 1, all digits; nothing else.
std::optional<std::size_t> Number(std::string_view text) {
  // Eighteen digits stay below 10^18, so n cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n == 0) return std::nullopt;
  return n;
}

} // namespace

std::optional<PageRange> PageRange::Parse(std::string_view text) {
  PageRange range;
  if (text.empty()) return std::nullopt;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // An end left out keeps its value here: "-5" gives 1 to 5, "7-" gives 7 to kLastPage.
    Span span{1, kLastPage, 0};
    if (item == "odd") {
      span.parity = 1;
    } else if (item == "even") {
      span.parity = 2;
    } else {
      const std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) {
        const std::optional<std::size_t> page = Number(item);
        if (!page) return std::nullopt;
        span.first = span.last = *page;
      } else {
        // A second dash stays in to, where Number refuses it.
        const std::string_view from = item.substr(0, dash), to = item.substr(dash + 1);
        if (from.empty() && to.empty()) return std::nullopt;
        if (!from.empty()) {
          const std::optional<std::size_t> page = Number(from);
          if (!page) return std::nullopt;
          span.first = *page;
        }
        if (!to.empty()) {
          const std::optional<std::size_t> page = Number(to);
          if (!page || *page < span.first) return std::nullopt;
          span.last = *page;
        }
      }
    }
    range.spans_.push_back(span);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the text is empty, and the next pass refuses that empty item.
    text.remove_prefix(comma + 1);
  }
  return range;
}

bool PageRange::Contains(std::size_t page) const {
  // Parse stores at least one span before it succeeds, so only a default-made range is empty.
  if (spans_.empty()) return true;
  for (const Span &span : spans_) {
    if (page < span.first || page > span.last) continue;
    if (span.parity == 0 || (span.parity == 1) == (page % 2 == 1)) return true;
  }
  return false;
}

} // namespace text2pdf

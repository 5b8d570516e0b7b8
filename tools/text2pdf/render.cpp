// render.cpp - laid-out pages drawn through the library
//
// The layout says which lines go on which page; the library never starts a page by
// itself. Its text object puts the first baseline where the frame's is and the next ones
// 12 points apart, right for size 10; at any other size the leading is set to 1.2 times
// the size (TL) once the page's text object is open. A line that fits the library's wrap
// width goes through VELK_EmitText, whose own wrap thus never comes into play; a longer
// one (small sizes) is escaped here and appended as it is. Bold runs are drawn filled and
// stroked with a thin line (text render mode 2). Underlines are thin filled rectangles,
// collected while the page's text is set and drawn after its text object.
//
// Numbers in the contents are formatted here from integers (thousandths of a point), so
// that no locale can change them.
#include "render.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "pdf_string.h"

namespace text2pdf {
namespace {

// Appends thousandths as a decimal number: "12", "14.4", "-0.125".
void AppendMilli(std::string &out, long milli) {
  const char *sign = milli < 0 ? "-" : "";
  if (milli < 0) milli = -milli;
  const long whole = milli / 1000, fraction = milli % 1000;
  char text[48];
  if (fraction == 0) {
    std::snprintf(text, sizeof text, "%s%ld", sign, whole);
  } else if (fraction % 100 == 0) {
    std::snprintf(text, sizeof text, "%s%ld.%ld", sign, whole, fraction / 100);
  } else if (fraction % 10 == 0) {
    std::snprintf(text, sizeof text, "%s%ld.%02ld", sign, whole, fraction / 10);
  } else {
    std::snprintf(text, sizeof text, "%s%ld.%03ld", sign, whole, fraction);
  }
  out += text;
}

} // namespace

// Sets n cells as one run: through the library when the line fits its wrap width, else
// escaped here and appended.
velk::Result PageRenderer::Run(const unsigned char *cells, std::size_t n, bool longLine) {
  const std::string_view run(reinterpret_cast<const char *>(cells), n);
  if (!longLine) return doc_.EmitText(run);
  op_.clear();
  AppendShowText(op_, run);
  return doc_.AppendData(op_.c_str());
}

// Sets the cells of one line (number row on the page) as runs of equal attributes.
velk::Result PageRenderer::Line(const Layout &layout, const PageLine &line, std::size_t row) {
  const unsigned char *cells = layout.text.data() + line.start;
  const bool longLine = line.length > static_cast<std::size_t>(library::kWrapColumns);
  if (layout.attributes.empty())
    return line.length > 0 ? Run(cells, line.length, longLine) : velk::Result::kOk;
  const unsigned char *bits = layout.attributes.data() + line.start;
  std::size_t i = 0;
  while (i < line.length) {
    std::size_t j = i + 1;
    const unsigned char a = bits[i];
    while (j < line.length && bits[j] == a) j++;
    if ((a & kBold) != 0) {
      if (!boldStrokeSet_) {
        op_.clear();
        AppendMilli(op_, courier::kBoldStroke * settings_.fontSize);
        op_ += " w\n";
        if (const velk::Result r = doc_.AppendData(op_.c_str()); !velk::Ok(r)) return r;
        boldStrokeSet_ = true;
      }
      if (const velk::Result r = doc_.AppendData("2 Tr\n"); !velk::Ok(r)) return r;
    }
    if (const velk::Result r = Run(cells + i, j - i, longLine); !velk::Ok(r)) return r;
    if ((a & kBold) != 0) {
      if (const velk::Result r = doc_.AppendData("0 Tr\n"); !velk::Ok(r)) return r;
    }
    if ((a & kUnderline) != 0) underlines_.push_back({row, i, j - i});
    i = j;
  }
  return velk::Result::kOk;
}

// Draws the underlines collected on the page, after its text object.
velk::Result PageRenderer::DrawUnderlines() {
  if (underlines_.empty()) return velk::Result::kOk;
  const long size = settings_.fontSize;
  const TextFrame &frame = settings_.frame;
  for (const Underline &u : underlines_) {
    const long baseline =
        frame.firstBaseline * 1000L - static_cast<long>(u.line) * courier::kLeading * size;
    op_.clear();
    AppendMilli(op_, frame.left * 1000L + static_cast<long>(u.column) * courier::kCellWidth * size);
    op_ += ' ';
    AppendMilli(op_, baseline - courier::kUnderlineBelow * size);
    op_ += ' ';
    AppendMilli(op_, static_cast<long>(u.length) * courier::kCellWidth * size);
    op_ += ' ';
    AppendMilli(op_, courier::kUnderlineThickness * size);
    op_ += " re\n";
    if (const velk::Result r = doc_.AppendData(op_.c_str()); !velk::Ok(r)) return r;
  }
  return doc_.AppendData("f\n");
}

velk::Result PageRenderer::Body(const Layout &layout, std::size_t p) {
  const std::size_t first = layout.pages[p], end = layout.pages[p + 1];
  const int size = settings_.fontSize;
  if (first < end && size * courier::kLeading / 1000 != library::kLeading) {
    // Open the text object, then set the leading before the first line break.
    if (const velk::Result r = doc_.EmitText(std::string_view("", 0)); !velk::Ok(r)) return r;
    op_.clear();
    AppendMilli(op_, courier::kLeading * size);
    op_ += " TL\n";
    if (const velk::Result r = doc_.AppendData(op_.c_str()); !velk::Ok(r)) return r;
  }
  for (std::size_t i = first; i < end; i++) {
    if (i > first) {
      if (const velk::Result r = doc_.NewLine(); !velk::Ok(r)) return r;
    }
    if (const velk::Result r = Line(layout, layout.lines[i], i - first); !velk::Ok(r)) return r;
  }
  if (const velk::Result r = doc_.EndPage(); !velk::Ok(r)) return r;
  return DrawUnderlines();
}

velk::Result PageRenderer::RenderPage(const Layout &layout, std::size_t p) {
  underlines_.clear();
  boldStrokeSet_ = false;
  const VELK_DocObject *contents = doc_.StartPage();
  if (contents == nullptr) return velk::Result::kHandle;
  if (settings_.header != nullptr) {
    const velk::Result r = DrawHeader(doc_, *settings_.header, p + 1, layout.PageCount());
    if (!velk::Ok(r)) return r;
  }
  if (const velk::Result r = doc_.SetFont(1, settings_.fontSize); !velk::Ok(r)) return r;
  const velk::Result result = Body(layout, p);
  if (velk::Ok(result) && settings_.contentsBytes != nullptr && contents->text != nullptr)
    *settings_.contentsBytes += std::strlen(contents->text);
  return result;
}

velk::Result PageRenderer::RenderLayout(const Layout &layout) {
  for (std::size_t p = 0; p < layout.PageCount(); p++) {
    if (const velk::Result r = RenderPage(layout, p); !velk::Ok(r)) return r;
  }
  return velk::Result::kOk;
}

} // namespace text2pdf

// colours_paths.cpp - fill and stroke colours, and the path operators.
//
// Colour operators work in any mode. Path operators first close an open text object
// and put the page into MODE_PATH, then append one piece each. Coordinates are summed
// as 32-bit whole numbers that wrap, as the callers' integers would in two's complement.
#include "base/piece_builder.h"
#include "document/document.h"

#include <initializer_list>

namespace velk::document {

namespace {

// The palette: 0 to 7 are the corners of the colour cube (red bit 2, green bit 1, blue
// bit 0), 8 to 14 the colours 1 to 7 at half intensity.
const char *const kPalette[15] = {
    "0 0 0 rg ",       "0 0 1.0 rg ",   "0 1.0 0 rg ",     "0 1.0 1.0 rg ",   "1.0 0 0 rg ",
    "1.0 0 1.0 rg ",   "1.0 1.0 0 rg ", "1.0 1.0 1.0 rg ", "0   0   0.5 rg ", "0   0.5 0 rg ",
    "0   0.5 0.5 rg ", "0.5 0   0 rg ", "0.5 0   0.5 rg ", "0.5 0.5 0 rg ",   "0.5 0.5 0.5 rg ",
};

// Wrapping 32-bit sums and differences, free of signed overflow.
int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Appends "\n" followed by the numbers separated by blanks, then the operator text.
int32_t EmitNumbers(Document &doc, const int32_t *numbers, size_t count, const char *op) {
  PieceBuilder piece;
  piece.Text("\n");
  for (size_t i = 0; i < count; ++i) piece.Int(numbers[i]).Text(" ");
  piece.Text(op);
  return AppendToContents(doc, piece.Data(), piece.Length());
}

int32_t EmitColor(Document &doc, int32_t index) {
  DocObject *contents = doc.currentContents;
  if (index == contents->paletteIndex) return VELK_OK;
  const char *text = index >= 0 && index <= 14 ? kPalette[index] : "";
  contents->paletteIndex = index;
  return AppendToObject(contents, text);
}

int32_t EmitRGB(Document &doc, int32_t red, int32_t green, int32_t blue, const char *op) {
  PieceBuilder piece;
  piece.Text("\n")
      .Fixed(red / 255.0, 3)
      .Text(" ")
      .Fixed(green / 255.0, 3)
      .Text(" ")
      .Fixed(blue / 255.0, 3)
      .Text(op);
  return AppendToContents(doc, piece.Data(), piece.Length());
}

// Closes an open text object and sets MODE_PATH: VELK_OK, or kOutOfMemory with the mode
// unchanged.
int32_t EnterPathMode(Document &doc) {
  if (doc.mode == MODE_TEXT && AppendToContents(doc, "ET\n", 3) != VELK_OK) return kOutOfMemory;
  doc.mode = MODE_PATH;
  return VELK_OK;
}

// The core of every path operator but the circle: the switch into MODE_PATH, then one
// piece of numbers and the operator text.
int32_t EmitPath(Document &doc, std::initializer_list<int32_t> numbers, const char *op) {
  // The interface reports a text object that could not be closed as a failed switch of
  // mode.
  if (EnterPathMode(doc) != VELK_OK) return VELK_ERR_MODE;
  return EmitNumbers(doc, numbers.begin(), numbers.size(), op);
}

// Four cubic Bezier arcs, counter-clockwise from the rightmost point; k is the control
// point distance r * 0.552284749, truncated toward zero. The pieces before a failed one
// stay in the contents.
int32_t EmitCircle(Document &doc, int32_t x, int32_t y, int32_t r) {
  if (EnterPathMode(doc) != VELK_OK) return VELK_ERR_MODE; // as in EmitPath
  const int32_t k = static_cast<int32_t>(r * 0.552284749);
  const int32_t start[] = {Add(x, r), y};
  const int32_t arcs[4][6] = {
      {Add(x, r), Add(y, k), Add(x, k), Add(y, r), x, Add(y, r)},
      {Sub(x, k), Add(y, r), Sub(x, r), Add(y, k), Sub(x, r), y},
      {Sub(x, r), Sub(y, k), Sub(x, k), Sub(y, r), x, Sub(y, r)},
      {Add(x, k), Sub(y, r), Add(x, r), Sub(y, k), Add(x, r), y},
  };
  if (EmitNumbers(doc, start, 2, "m ") != VELK_OK) return kOutOfMemory;
  for (int i = 0; i < 4; ++i)
    if (EmitNumbers(doc, arcs[i], 6, i < 3 ? "c " : "c S ") != VELK_OK) return kOutOfMemory;
  return VELK_OK;
}

} // namespace

} // namespace velk::document

using namespace velk::document;

extern "C" {

VELK_API int32_t VELK_EmitColor(VELK_Document *doc, int32_t index) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitColor(*doc, index);
}

VELK_API int32_t VELK_EmitColorRGB(VELK_Document *doc, int32_t red, int32_t green, int32_t blue) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitRGB(*doc, red, green, blue, " rg ");
}

VELK_API int32_t VELK_EmitStrokeColorRGB(VELK_Document *doc, int32_t red, int32_t green,
                                         int32_t blue) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitRGB(*doc, red, green, blue, " RG ");
}

VELK_API int32_t VELK_EmitMoveTo(VELK_Document *doc, int32_t x, int32_t y) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitPath(*doc, {x, y}, "m ");
}

VELK_API int32_t VELK_EmitLineTo(VELK_Document *doc, int32_t x, int32_t y) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitPath(*doc, {x, y}, "l ");
}

VELK_API int32_t VELK_EmitLineEnd(VELK_Document *doc) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitPath(*doc, {}, "S ");
}

VELK_API int32_t VELK_EmitRect(VELK_Document *doc, int32_t x, int32_t y, int32_t width,
                               int32_t height) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitPath(*doc, {x, y, width, height}, "re S ");
}

VELK_API int32_t VELK_EmitCurveTo(VELK_Document *doc, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2, int32_t x3, int32_t y3) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitPath(*doc, {x1, y1, x2, y2, x3, y3}, "c S ");
}

VELK_API int32_t VELK_EmitLineWidth(VELK_Document *doc, int32_t width) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitPath(*doc, {width}, "w ");
}

VELK_API int32_t VELK_EmitCircle(VELK_Document *doc, int32_t x, int32_t y, int32_t r) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitCircle(*doc, x, y, r);
}

} // extern "C"

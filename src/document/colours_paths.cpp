// colours_paths.cpp - fill and stroke colours, and the path operators.
//
// Colour operators work in any mode. Path operators first close an open text object
// and put the page into MODE_PATH, then append one piece each. Coordinates are summed
// as 32-bit whole numbers that wrap, as the callers' integers would in two's complement.
#include "document/document.h"
#include "document/piece_builder.h"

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

int32_t EmitRGB(Document *doc, int32_t red, int32_t green, int32_t blue, const char *op) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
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

// Handle and page checks and the switch into MODE_PATH that every path operator makes
// first: 0 to go on, or the operator's result.
int32_t PreparePath(Document *doc) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (EnterPathMode(doc) != 0) return -3;
  return 0;
}

// Appends "\n" followed by the numbers separated by blanks, then the operator text.
int32_t EmitNumbers(Document *doc, const int32_t *numbers, int count, const char *op) {
  PieceBuilder piece;
  piece.Text("\n");
  for (int i = 0; i < count; ++i) piece.Int(numbers[i]).Text(" ");
  piece.Text(op);
  return AppendToContents(doc, piece.Data(), piece.Length());
}

} // namespace

int32_t EnterPathMode(Document *doc) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (doc->mode == MODE_TEXT && AppendToContents(doc, "ET\n", 3) != 0) return -1;
  doc->mode = MODE_PATH;
  return 0;
}

} // namespace velk::document

using namespace velk::document;

extern "C" {

VELK_API int32_t VELK_EmitColor(VELK_Document *doc, int32_t index) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  DocObject *contents = doc->currentContents;
  if (index == contents->paletteIndex) return 0;
  const char *text = index >= 0 && index <= 14 ? kPalette[index] : "";
  contents->paletteIndex = index;
  return AppendToObject(contents, text);
}

VELK_API int32_t VELK_EmitColorRGB(VELK_Document *doc, int32_t red, int32_t green, int32_t blue) {
  return EmitRGB(doc, red, green, blue, " rg ");
}

VELK_API int32_t VELK_EmitStrokeColorRGB(VELK_Document *doc, int32_t red, int32_t green,
                                         int32_t blue) {
  return EmitRGB(doc, red, green, blue, " RG ");
}

VELK_API int32_t VELK_EmitMoveTo(VELK_Document *doc, int32_t x, int32_t y) {
  if (int32_t r = PreparePath(doc)) return r;
  const int32_t numbers[] = {x, y};
  return EmitNumbers(doc, numbers, 2, "m ");
}

VELK_API int32_t VELK_EmitLineTo(VELK_Document *doc, int32_t x, int32_t y) {
  if (int32_t r = PreparePath(doc)) return r;
  const int32_t numbers[] = {x, y};
  return EmitNumbers(doc, numbers, 2, "l ");
}

VELK_API int32_t VELK_EmitLineEnd(VELK_Document *doc) {
  if (int32_t r = PreparePath(doc)) return r;
  return AppendToContents(doc, "\nS ", 3);
}

VELK_API int32_t VELK_EmitRect(VELK_Document *doc, int32_t x, int32_t y, int32_t width,
                               int32_t height) {
  if (int32_t r = PreparePath(doc)) return r;
  const int32_t numbers[] = {x, y, width, height};
  return EmitNumbers(doc, numbers, 4, "re S ");
}

VELK_API int32_t VELK_EmitCurveTo(VELK_Document *doc, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2, int32_t x3, int32_t y3) {
  if (int32_t r = PreparePath(doc)) return r;
  const int32_t numbers[] = {x1, y1, x2, y2, x3, y3};
  return EmitNumbers(doc, numbers, 6, "c S ");
}

VELK_API int32_t VELK_EmitLineWidth(VELK_Document *doc, int32_t width) {
  if (int32_t r = PreparePath(doc)) return r;
  const int32_t numbers[] = {width};
  return EmitNumbers(doc, numbers, 1, "w ");
}

// Four cubic Bezier arcs, counter-clockwise from the rightmost point; k is the control
// point distance r * 0.552284749, truncated toward zero.
VELK_API int32_t VELK_EmitCircle(VELK_Document *doc, int32_t x, int32_t y, int32_t r) {
  if (int32_t result = PreparePath(doc)) return result;
  const int32_t k = static_cast<int32_t>(r * 0.552284749);
  const int32_t start[] = {Add(x, r), y};
  const int32_t arcs[4][6] = {
      {Add(x, r), Add(y, k), Add(x, k), Add(y, r), x, Add(y, r)},
      {Sub(x, k), Add(y, r), Sub(x, r), Add(y, k), Sub(x, r), y},
      {Sub(x, r), Sub(y, k), Sub(x, k), Sub(y, r), x, Sub(y, r)},
      {Add(x, k), Sub(y, r), Add(x, r), Sub(y, k), Add(x, r), y},
  };
  if (EmitNumbers(doc, start, 2, "m ") != 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (EmitNumbers(doc, arcs[i], 6, i < 3 ? "c " : "c S ") != 0) return -1;
  return 0;
}

} // extern "C"

// pages_text.cpp - pages, text objects, text runs and text boxes.
//
// A run of text is assembled in an area on the stack of the call and appended to the
// page's contents in one piece per wrapped line: "(", the escaped bytes of at most 80
// columns, ") Tj\n".
// A column takes at most 4 bytes there (a zero byte becomes \000; a tab's blanks fill
// as many columns as bytes), so the area always holds a full line with its framing.
// Bytes that need no escape go into the run a stretch at a time, with one copy, as many
// as can come before the wrap test could fire; the rest are taken one by one.
#include "document/document.h"
#include "document/piece_builder.h"

#include <cmath>
#include <cstring>

namespace velk::document {

namespace {

constexpr int32_t kLineColumns = 80;
constexpr size_t kRunOpen = 1;        // "("
constexpr size_t kRunClose = 5;       // ") Tj\n"
constexpr size_t kBytesPerColumn = 4; // "\000"
constexpr size_t kRunBody = kLineColumns * kBytesPerColumn;
constexpr size_t kRunAreaSize = kRunOpen + kRunBody + kRunClose + 1;

// Degrees per radian as the text box matrix computes it.
constexpr double kDegreesPerRadian = 57.2958;

// The bytes that go into a run as they are: all but tabs, zero bytes and the three
// that PDF strings escape.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int b = 0; b < 256; ++b)
      plain[b] = b != '\t' && b != 0 && b != '(' && b != ')' && b != '\\';
  }
};
constexpr PlainBytes kPlainBytes;

inline bool IsPlain(unsigned char b) {
  return kPlainBytes.plain[b];
}

} // namespace

int32_t BeginTextObject(Document *doc) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  PieceBuilder header;
  header.Text("BT\n1 0 0 1 50 760 Tm\n/F")
      .Int(doc->fontNumber)
      .Text(" ")
      .Int(doc->fontSize)
      .Text(" Tf\n0 -12.0 TD\n");
  if (AppendToContents(doc, header.Data(), header.Length()) != 0) return -1;
  doc->mode = MODE_TEXT;
  return 0;
}

} // namespace velk::document

using namespace velk::document;

extern "C" {

VELK_API VELK_DocObject *VELK_StartPage(VELK_Document *doc) {
  if (!CheckHandle(doc)) return nullptr;
  if (VELK_NewObject(doc, OBJ_PAGE) == nullptr) return nullptr;
  DocObject *contents = VELK_NewObject(doc, OBJ_CONTENTS);
  if (contents == nullptr) return nullptr;
  contents->column = 0;
  contents->paletteIndex = -1;
  doc->currentContents = contents;
  return contents;
}

VELK_API int32_t VELK_EndPage(VELK_Document *doc) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (doc->mode != MODE_TEXT) return 0;
  doc->mode = MODE_IDLE;
  return AppendToObject(doc->currentContents, "ET\n");
}

VELK_API int32_t VELK_SetFont(VELK_Document *doc, int32_t number, int32_t size) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (number > 0 && number < 2) doc->fontNumber = number;
  if (size > 0 && size < 73) doc->fontSize = size;
  return 0;
}

VELK_API int32_t VELK_SetFontAngle(VELK_Document *doc, int32_t degrees) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (degrees >= 0 && degrees <= 360) doc->angle = degrees;
  return 0;
}

VELK_API int32_t VELK_NewLine(VELK_Document *doc) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (doc->mode == MODE_IDLE && BeginTextObject(doc) != 0) return -3;
  if (doc->mode != MODE_TEXT) return -3;
  doc->currentContents->column = 0;
  return AppendToObject(doc->currentContents, "T*\n");
}

VELK_API int32_t VELK_EmitText(VELK_Document *doc, const char *bytes, uint32_t length) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (bytes == nullptr && length > 0) return -1;
  if (doc->mode == MODE_IDLE && BeginTextObject(doc) != 0) return -3;
  if (doc->mode != MODE_TEXT) return -1;

  DocObject *contents = doc->currentContents;
  const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes);
  char run[kRunAreaSize];
  size_t used = kRunOpen;
  run[0] = '(';
  for (uint32_t i = 0; i < length; ++i) {
    // The wrap comes before a byte, never after the last one. The room test only
    // matters if a caller has written a column outside 0 to 80 into the object.
    if (contents->column >= kLineColumns || used + kBytesPerColumn > kRunOpen + kRunBody) {
      std::memcpy(run + used, ") Tj\n", kRunClose);
      if (AppendToContents(doc, run, used + kRunClose) != 0) return -1;
      if (VELK_NewLine(doc) != 0) return -1;
      used = kRunOpen;
    }
    unsigned char b = in[i];
    if (IsPlain(b)) {
      // Each plain byte takes one column and one byte of the run, so the wrap test
      // passes for all of the next `fit` bytes: up to the 80th column, and while the run
      // keeps room for the widest column.
      int64_t columnsLeft = int64_t{kLineColumns} - contents->column;
      size_t fit = kRunOpen + kRunBody - kBytesPerColumn + 1 - used;
      if (columnsLeft < static_cast<int64_t>(fit)) fit = static_cast<size_t>(columnsLeft);
      if (length - i < fit) fit = length - i;
      size_t n = 1;
      while (n < fit && IsPlain(in[i + n])) ++n;
      std::memcpy(run + used, in + i, n);
      used += n;
      contents->column += static_cast<int32_t>(n);
      i += static_cast<uint32_t>(n - 1);
      continue;
    }
    if (b == '\t') {
      int32_t blanks = 4 - contents->column % 4;
      if (blanks > 4) blanks -= 4; // a negative column written by a caller
      std::memset(run + used, ' ', static_cast<size_t>(blanks));
      used += static_cast<size_t>(blanks);
      contents->column += blanks;
      continue;
    }
    if (b == 0) {
      std::memcpy(run + used, "\\000", 4);
      used += 4;
    } else {
      run[used++] = '\\';
      run[used++] = static_cast<char>(b);
    }
    ++contents->column;
  }
  std::memcpy(run + used, ") Tj\n", kRunClose);
  return AppendToContents(doc, run, used + kRunClose);
}

VELK_API int32_t VELK_EmitTextBox(VELK_Document *doc, int32_t x, int32_t y, const char *text) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  if (text == nullptr) return -4;
  size_t length = std::strlen(text);
  if (length == 0) return -4;
  if (doc->mode == MODE_TEXT && AppendToContents(doc, "ET\n", 3) != 0) return -3;
  doc->mode = MODE_IDLE;
  if (BeginTextObject(doc) != 0) return -3;

  // A counter-clockwise rotation by the angle; the negation is made on the whole number,
  // so that angle 0 gives a positive zero.
  double a = doc->angle / kDegreesPerRadian;
  double b = static_cast<double>(-static_cast<int64_t>(doc->angle)) / kDegreesPerRadian;
  PieceBuilder matrix;
  matrix.Text("\n")
      .Fixed(std::cos(a), 6)
      .Text(" ")
      .Fixed(std::sin(a), 6)
      .Text(" ")
      .Fixed(std::sin(b), 6)
      .Text(" ")
      .Fixed(std::cos(b), 6)
      .Text(" ")
      .Int(x)
      .Text(" ")
      .Int(y)
      .Text(" Tm\n");
  if (AppendToContents(doc, matrix.Data(), matrix.Length()) != 0) return -5;
  doc->currentContents->column = 0;
  if (VELK_EmitText(doc, text, static_cast<uint32_t>(length)) != 0) return -6;
  doc->mode = MODE_IDLE;
  return AppendToContents(doc, "\nET\n", 4);
}

} // extern "C"

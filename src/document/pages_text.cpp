// pages_text.cpp - pages, text objects, text runs and text boxes.
//
// A run of text is assembled in an area on the stack of the call and appended to the
// page's contents in one piece per wrapped line: "(", the escaped bytes of at most 80
// columns, ") Tj\n".
// A column takes at most 4 bytes there (a zero byte becomes \000; a tab's blanks fill
// as many columns as bytes), so the area always holds a full line with its framing.
// Bytes that need no escape go into the run a stretch at a time, with one copy, as many
// as can come before the wrap test could fire; the rest are taken one by one.
#include "base/piece_builder.h"
#include "document/document.h"
#include "document/extension.h"
#include "writer/pages_ahead.h"

#include <cmath>
#include <cstring>

namespace velk::document {

namespace {

constexpr int32_t kLineColumns = 80;
constexpr size_t kRunOpen = 1;        // "("
constexpr size_t kRunClose = 5;       // ") Tj\n"
constexpr size_t kBytesPerColumn = 4; // "\000"
constexpr char kEscapedZero[] = "\\000";
constexpr size_t kRunBody = kLineColumns * kBytesPerColumn;
constexpr size_t kRunAreaSize = kRunOpen + kRunBody + kRunClose + 1;

// Degrees per radian as the text box matrix computes it.
constexpr double kDegreesPerRadian = 57.2958;

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// Of eight bytes read as one word, lowest byte first: a mark (bit 7) in the lane of each
// byte that does not go into a run as it is, that is a tab, a zero byte or one of the
// three that PDF strings escape. A lane of `x ^ pattern` that is zero is a byte equal to
// the pattern's, and (v - 0x01..) & ~v & 0x80.. marks the lowest zero lane of v exactly
// (marks above it may be false, from the borrow), so the lowest mark is the first such
// byte, and there is none when no byte is one. ( and ) differ only in their low bit and
// are tested as one.
constexpr uint64_t EscapeMarks(uint64_t x) {
  auto zeroLanes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zeroLanes(x) | zeroLanes(x ^ (kOnes * '\t')) | zeroLanes((x | kOnes) ^ (kOnes * ')')) |
         zeroLanes(x ^ (kOnes * '\\'));
}

// The bytes that go into a run as they are: those that EscapeMarks does not mark.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int b = 0; b < 256; ++b) plain[b] = EscapeMarks(kOnes * static_cast<uint64_t>(b)) == 0;
  }
};
constexpr PlainBytes kPlainBytes;

inline bool IsPlain(unsigned char b) {
  return kPlainBytes.plain[b];
}

// The number of leading plain bytes of at most `limit` bytes at `in` whose first byte is
// plain, found eight bytes at a time.
inline size_t PlainStretch(const unsigned char *in, size_t limit) {
  size_t n = 1;
  // The lowest lane is the first byte in memory only in little-endian order.
  while (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && n + 8 <= limit) {
    uint64_t x;
    std::memcpy(&x, in + n, 8);
    const uint64_t marks = EscapeMarks(x);
    if (marks != 0) return n + static_cast<size_t>(__builtin_ctzll(marks) / 8);
    n += 8;
  }
  while (n < limit && IsPlain(in[n])) ++n;
  return n;
}

// Where the bytes of a text are read. They may lie inside the current contents' own
// text, which every append of the call can move: they are then found again by their
// offset after each append. Appends only add behind the old end, so the bytes read are
// those of the moment the call began, as a copy taken then would hold; in place of the
// zero byte that ended the text then, and of anything asked for past it, zero bytes are
// read.
class TextSource {
public:
  // Places bytes, length long, before the call appends anything.
  TextSource(const DocObject &contents, const char *bytes, size_t length)
      : contents_(contents), bytes_(bytes), readable_(length) {
    const char *text = contents.text;
    if (text != nullptr && bytes >= text && bytes <= text + contents.textLength) {
      inside_ = true;
      offset_ = static_cast<size_t>(bytes - text);
      size_t left = contents.textLength - offset_;
      if (left < readable_) readable_ = left;
    }
  }

  // The first byte; valid until the next append.
  const unsigned char *Bytes() const {
    return reinterpret_cast<const unsigned char *>(inside_ ? contents_.text + offset_ : bytes_);
  }
  // How many bytes can be read there; those after them read as zero bytes.
  size_t Readable() const { return readable_; }

private:
  const DocObject &contents_;
  const char *bytes_;
  size_t readable_;
  bool inside_ = false;
  size_t offset_ = 0;
};

// Opens a text object on the current page (header with font number and size) and sets
// MODE_TEXT: VELK_OK, or kOutOfMemory with the mode unchanged. Its callers use it only in
// MODE_IDLE; it neither looks at the mode nor touches the column.
int32_t BeginTextObject(Document &doc) {
  PieceBuilder header;
  header.Text("BT\n1 0 0 1 50 760 Tm\n/F")
      .Int(doc.fontNumber)
      .Text(" ")
      .Int(doc.fontSize)
      .Text(" Tf\n0 -12.0 TD\n");
  if (AppendToContents(doc, header.Data(), header.Length()) != VELK_OK) return kOutOfMemory;
  doc.mode = MODE_TEXT;
  return VELK_OK;
}

DocObject *StartPage(Document &doc) {
  if (NewObject(doc, OBJ_PAGE) == nullptr) return nullptr;
  DocObject *contents = NewObject(doc, OBJ_CONTENTS);
  if (contents == nullptr) return nullptr;
  contents->column = 0;
  contents->paletteIndex = -1;
  DocObject *finished = doc.currentContents;
  doc.currentContents = contents;
  // Nothing more can be added to the page before this one: it may be compressed now.
  const Extension *ext = doc.extension;
  if (ext != nullptr && ext->aheadOn && ext->ahead != nullptr && finished != nullptr &&
      doc.compress != 0)
    writer::OfferPage(*ext->ahead, *finished);
  return contents;
}

int32_t EndPage(Document &doc) {
  if (doc.mode != MODE_TEXT) return VELK_OK;
  doc.mode = MODE_IDLE;
  return AppendToObject(doc.currentContents, "ET\n");
}

// Font number and size, and the angle, are taken only in their ranges and ignored
// silently otherwise.
int32_t SetFont(Document &doc, int32_t number, int32_t size) {
  if (number > 0 && number < 2) doc.fontNumber = number;
  if (size > 0 && size < 73) doc.fontSize = size;
  return VELK_OK;
}

int32_t SetFontAngle(Document &doc, int32_t degrees) {
  if (degrees >= 0 && degrees <= 360) doc.angle = degrees;
  return VELK_OK;
}

int32_t NewLine(Document &doc) {
  // The interface reports a text object that could not be opened, like drawing paths, as
  // a mode that does not allow a new line.
  if (doc.mode == MODE_IDLE && BeginTextObject(doc) != VELK_OK) return VELK_ERR_MODE;
  if (doc.mode != MODE_TEXT) return VELK_ERR_MODE;
  doc.currentContents->column = 0;
  return AppendBytes(doc.currentContents, "T*\n", 3);
}

// Appends a run at a wrap and starts the next line. Out of line: inlined, it costs the run
// loop its registers (about 5% more instructions on pages of text).
__attribute__((noinline)) int32_t WrapRun(Document &doc, char *run, size_t used) {
  std::memcpy(run + used, ") Tj\n", kRunClose);
  if (AppendToContents(doc, run, used + kRunClose) != VELK_OK) return kOutOfMemory;
  // In MODE_TEXT a new line fails only for want of memory.
  if (NewLine(doc) != VELK_OK) return kOutOfMemory;
  return VELK_OK;
}

// Appends the runs of a text to the open text object of the current page.
int32_t EmitRuns(Document &doc, const TextSource &source, size_t length) {
  DocObject *contents = doc.currentContents;
  const unsigned char *in = source.Bytes();
  const size_t readable = source.Readable();
  char run[kRunAreaSize];
  size_t used = kRunOpen;
  run[0] = '(';
  // The wrap comes before a byte, never after the last one. The room test only matters
  // if a caller has written a column outside 0 to 80 into the object.
  auto wrapDue = [&] {
    return contents->column >= kLineColumns || used + kBytesPerColumn > kRunOpen + kRunBody;
  };
  for (size_t i = 0; i < readable; ++i) {
    if (wrapDue()) {
      if (WrapRun(doc, run, used) != VELK_OK) return kOutOfMemory;
      in = source.Bytes();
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
      if (readable - i < fit) fit = readable - i;
      size_t n = PlainStretch(in + i, fit);
      std::memcpy(run + used, in + i, n);
      used += n;
      contents->column += static_cast<int32_t>(n);
      i += n - 1;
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
      std::memcpy(run + used, kEscapedZero, kBytesPerColumn);
      used += kBytesPerColumn;
    } else {
      run[used++] = '\\';
      run[used++] = static_cast<char>(b);
    }
    ++contents->column;
  }
  // The bytes that read as zero bytes.
  for (size_t i = readable; i < length; ++i) {
    if (wrapDue()) {
      if (WrapRun(doc, run, used) != VELK_OK) return kOutOfMemory;
      used = kRunOpen;
    }
    std::memcpy(run + used, kEscapedZero, kBytesPerColumn);
    used += kBytesPerColumn;
    ++contents->column;
  }
  std::memcpy(run + used, ") Tj\n", kRunClose);
  return AppendToContents(doc, run, used + kRunClose);
}

int32_t EmitTextBox(Document &doc, int32_t x, int32_t y, const char *text) {
  if (text == nullptr) return VELK_ERR_BOX_EMPTY; // no text sets as little as an empty one
  size_t length = std::strlen(text);
  if (length == 0) return VELK_ERR_BOX_EMPTY;
  TextSource source(*doc.currentContents, text, length);
  // Closing the open text object and opening the box's own are the switch of mode that
  // the box needs; the interface reports either failing as VELK_ERR_MODE.
  if (doc.mode == MODE_TEXT && AppendToContents(doc, "ET\n", 3) != VELK_OK) return VELK_ERR_MODE;
  doc.mode = MODE_IDLE;
  if (BeginTextObject(doc) != VELK_OK) return VELK_ERR_MODE;

  // A counter-clockwise rotation by the angle; the negation is made on the whole number,
  // so that angle 0 gives a positive zero.
  double a = doc.angle / kDegreesPerRadian;
  double b = static_cast<double>(-static_cast<int64_t>(doc.angle)) / kDegreesPerRadian;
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
  // The box's own steps have codes of their own for memory that ran out.
  if (AppendToContents(doc, matrix.Data(), matrix.Length()) != VELK_OK) return VELK_ERR_BOX_PLACE;
  doc.currentContents->column = 0;
  if (EmitRuns(doc, source, length) != VELK_OK) return VELK_ERR_BOX_TEXT;
  doc.mode = MODE_IDLE;
  return AppendToContents(doc, "\nET\n", 4);
}

} // namespace

int32_t EmitText(Document &doc, const char *bytes, size_t length) {
  TextSource source(*doc.currentContents, bytes, length); // before the header can move it
  // The interface reports a text object that could not be opened as VELK_ERR_MODE.
  if (doc.mode == MODE_IDLE && BeginTextObject(doc) != VELK_OK) return VELK_ERR_MODE;
  if (doc.mode != MODE_TEXT) return kTextWhileDrawing;
  return EmitRuns(doc, source, length);
}

} // namespace velk::document

using namespace velk::document;

extern "C" {

VELK_API VELK_DocObject *VELK_StartPage(VELK_Document *doc) {
  if (!CheckHandle(doc)) return nullptr;
  return StartPage(*doc);
}

VELK_API int32_t VELK_EndPage(VELK_Document *doc) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EndPage(*doc);
}

VELK_API int32_t VELK_SetFont(VELK_Document *doc, int32_t number, int32_t size) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return SetFont(*doc, number, size);
}

VELK_API int32_t VELK_SetFontAngle(VELK_Document *doc, int32_t degrees) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return SetFontAngle(*doc, degrees);
}

VELK_API int32_t VELK_NewLine(VELK_Document *doc) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return NewLine(*doc);
}

VELK_API int32_t VELK_EmitText(VELK_Document *doc, const char *bytes, uint32_t length) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  if (bytes == nullptr && length > 0) return kNoText;
  return EmitText(*doc, bytes, length);
}

VELK_API int32_t VELK_EmitTextBox(VELK_Document *doc, int32_t x, int32_t y, const char *text) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitTextBox(*doc, x, y, text);
}

} // extern "C"

// fonts.cpp - adding a font file to a document, choosing it, and glyph runs in it.
//
// A glyph run is a text object of its own: the added font and size, the position, and the
// glyphs as two-byte codes of a hex string, which the font's Identity-H encoding maps to
// CIDs one to one. Or it goes into the open text object at its current point: the font
// and size, and the codes as a literal string, two bytes each. What a run stands for, the caller's
// UTF-8 text, reaches the reader in one of two ways. When the run has one glyph per code point and
// no glyph has been given another meaning before, each glyph's code point goes into the font's
// ToUnicode map and the run needs nothing more. Otherwise (ligatures, marks, a glyph shown for two
// different characters) the run is marked as a span whose ActualText is the whole text, which takes
// the place of the glyphs' own meanings.
#include "document/fonts.h"
#include "base/heap.h"
#include "base/piece_builder.h"
#include "writer/font_stream.h"

#include <cmath>
#include <cstring>

namespace velk::document {

namespace {

constexpr int32_t kFirstAddedFont = 2; // font 1 is the base font
constexpr double kMinFontSize = 1.0, kMaxFontSize = 1000.0;
// Positions that every reader takes as numbers.
constexpr double kMaxPosition = 32767.0;
// A glyph run of up to this many bytes (a line's worth) is made on the call's stack, a
// longer one on the heap.
constexpr size_t kRunArea = 3072;

// Decodes one UTF-8 sequence at *at (which advances past it); false when it is not one:
// truncated, overlong, a surrogate, or past U+10FFFF. Inlined: it is the inner step of
// every glyph run's decoding.
__attribute__((always_inline)) inline bool NextCodePoint(const unsigned char *&at, uint32_t *cp) {
  const unsigned c = *at;
  unsigned need;
  uint32_t value, least;
  if (c < 0x80) {
    *cp = c;
    ++at;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    need = 1, value = c & 0x1F, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2, value = c & 0x0F, least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3, value = c & 0x07, least = 0x10000;
  } else {
    return false;
  }
  for (unsigned k = 1; k <= need; ++k) {
    if ((at[k] & 0xC0) != 0x80) return false; // also stops at the terminating zero
    value = value << 6 | (at[k] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  at += need + 1;
  *cp = value;
  return true;
}

// The code points of a run's text, decoded once. The first kKept of them are kept in the
// record, which lives on the caller's stack; a longer text is decoded again where its
// code points are read.
class RunText {
public:
  static constexpr size_t kKept = 256;

  // Decodes text; Count() is -1 when it is not UTF-8.
  explicit RunText(const char *text) : text_(text) {
    int64_t n = 0;
    uint32_t cp;
    for (auto *at = reinterpret_cast<const unsigned char *>(text); *at; ++n) {
      if (!NextCodePoint(at, &cp)) {
        count_ = -1;
        return;
      }
      if (n < static_cast<int64_t>(kKept)) kept_[n] = cp;
    }
    count_ = n;
  }

  int64_t Count() const { return count_; }

  // Calls visit with each code point in turn.
  template <typename Visit> void ForEach(Visit visit) const {
    if (count_ <= static_cast<int64_t>(kKept)) {
      for (int64_t i = 0; i < count_; ++i) visit(kept_[i]);
      return;
    }
    uint32_t cp = 0;
    for (auto *at = reinterpret_cast<const unsigned char *>(text_); *at;) {
      NextCodePoint(at, &cp); // checked when the record was made
      visit(cp);
    }
  }

private:
  const char *text_;
  int64_t count_ = 0;
  uint32_t kept_[kKept];
};

char *PutHex4(char *out, uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 0xF];
  return out;
}

char *PutPiece(char *out, const PieceBuilder &piece) {
  std::memcpy(out, piece.Data(), piece.Length());
  return out + piece.Length();
}

char *PutLiteral(char *out, const char *literal) {
  const size_t n = std::strlen(literal);
  std::memcpy(out, literal, n);
  return out + n;
}

// Hundredths of a number checked to be finite and within [low, high]; false otherwise.
bool ToHundredths(double value, double low, double high, int32_t *out) {
  if (!(value >= low && value <= high)) return false;
  *out = static_cast<int32_t>(std::lround(value * 100.0));
  return true;
}

// Takes the objects made since `last` out of the chain again, as if never made.
void RemoveObjectsAfter(Document &doc, DocObject *last, int32_t count) {
  ReleaseObjects(last->next);
  last->next = nullptr;
  doc.lastObject = last;
  doc.objectCount = count;
}

int32_t AddFont(Document &doc, const void *bytes, size_t length) {
  FontFacts facts;
  if (!ReadFontFacts(static_cast<const uint8_t *>(bytes), length, &facts)) return VELK_ERR_FONT;
  const bool first = doc.extension == nullptr;
  Extension *ext = ExtensionOf(doc);
  if (ext == nullptr) return kOutOfMemory;
  if (ext->fontCount == kMaxAddedFonts) return VELK_ERR_FONT_NUMBER;
  // A failure leaves the document as it was, without an extension record it did not have.
  auto fail = [&](AddedFont *font, int32_t result) {
    ReleaseAddedFont(font);
    if (first) ReleaseExtension(doc);
    return result;
  };

  auto *font = static_cast<AddedFont *>(heap::AllocateZeroed(sizeof(AddedFont)));
  if (font == nullptr) return fail(nullptr, kOutOfMemory);
  font->facts = facts;
  font->length = length;
  font->bytes = static_cast<uint8_t *>(heap::Allocate(length));
  if (font->bytes != nullptr) {
    std::memcpy(font->bytes, bytes, length);
    font->glyphs =
        static_cast<uint32_t *>(heap::AllocateZeroed(facts.numGlyphs * sizeof(uint32_t)));
  }
  if (font->glyphs != nullptr && facts.cidKeyed)
    font->cids = static_cast<uint16_t *>(heap::Allocate(facts.numGlyphs * sizeof(uint16_t)));
  if (font->glyphs == nullptr || (facts.cidKeyed && font->cids == nullptr))
    return fail(font, kOutOfMemory);
  if (facts.cidKeyed && !ReadGlyphCids(font->bytes, facts, font->cids))
    return fail(font, VELK_ERR_FONT);
  if (font->facts.name[0] == '\0') {
    PieceBuilder name;
    name.Text("EmbeddedFont").Int(ext->fontCount + kFirstAddedFont);
    std::memcpy(font->facts.name, name.Data(), name.Length() + 1);
  }

  // The parts go into the chain as a whole or not at all; making objects would end an
  // open text object's mode, which adding a font leaves as it was.
  DocObject *last = doc.lastObject;
  const int32_t count = doc.objectCount, mode = doc.mode;
  for (int part = 0; part < kFontParts; ++part) {
    font->parts[part] = NewObject(doc, VELK_OBJ_ADDED_FONT);
    if (font->parts[part] == nullptr) {
      RemoveObjectsAfter(doc, last, count);
      doc.mode = mode;
      return fail(font, kOutOfMemory);
    }
  }
  doc.mode = mode;
  ext->fonts[ext->fontCount++] = font;
  // A long font file is compressed by the pool's workers while the caller draws its pages.
  size_t streamLength;
  const uint8_t *streamData = FontFileData(*font, &streamLength);
  font->stream = writer::StartFontStream(streamData, streamLength);
  return ext->fontCount - 1 + kFirstAddedFont;
}

int32_t SelectFont(Document &doc, int32_t number, double size) {
  Extension *ext = doc.extension;
  if (ext == nullptr || number < kFirstAddedFont || number - kFirstAddedFont >= ext->fontCount)
    return VELK_ERR_FONT_NUMBER;
  int32_t hundredths;
  if (!ToHundredths(size, kMinFontSize, kMaxFontSize, &hundredths)) return VELK_ERR_RANGE;
  ext->selectedFont = number;
  ext->selectedSize = hundredths;
  return VELK_OK;
}

// Gives each glyph of a one-to-one run its code point where it has none yet (marked as
// pending); false when a glyph already stands for another one, or is the missing glyph.
bool AssignCodePoints(AddedFont &font, const uint16_t *glyphs, const RunText &text) {
  bool consistent = true;
  uint32_t i = 0;
  text.ForEach([&](uint32_t cp) {
    const uint16_t glyph = glyphs[i++];
    uint32_t &entry = font.glyphs[glyph];
    const uint32_t present = entry & kGlyphCodePoint;
    if (glyph == 0)
      consistent = false; // the missing glyph stands for no character of its own
    else if (present == 0)
      entry |= cp | kGlyphPending;
    else if (present != cp)
      consistent = false;
  });
  return consistent;
}

// Settles the pending entries of a run: kept and marked used when it was appended, taken
// back when it was not.
void SettleGlyphs(AddedFont &font, const uint16_t *glyphs, uint32_t count, bool appended) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t &entry = font.glyphs[glyphs[i]];
    if (appended)
      entry = (entry & ~kGlyphPending) | kGlyphUsed;
    else if (entry & kGlyphPending)
      entry &= kGlyphUsed;
  }
}

// The bytes of a literal string that are written with an escape: the string's delimiters,
// its escape character, a carriage return (a reader would take it for a line end) and a
// zero byte (a contents text holds none).
struct LiteralEscapes {
  bool escaped[256];
  constexpr LiteralEscapes() : escaped() {
    const unsigned char bytes[] = {'\0', '\r', '(', ')', '\\'};
    for (const unsigned char b : bytes) escaped[b] = true;
  }
};
constexpr LiteralEscapes kLiteralEscapes;

// Appends one byte of a literal string, escaped where it must be; next is the byte after
// it (0 at the end), since a zero byte's escape is short unless an octal digit follows.
char *PutLiteralByte(char *out, unsigned b, unsigned next) {
  if (b == 0) return PutLiteral(out, next >= '0' && next <= '7' ? "\\000" : "\\0");
  if (b == '\r') return PutLiteral(out, "\\r");
  if (kLiteralEscapes.escaped[b]) *out++ = '\\'; // a delimiter or the escape character
  *out++ = static_cast<char>(b);
  return out;
}

// Appends the glyphs' CIDs as the bytes of a literal string, two a glyph, high byte first,
// each escaped as PutLiteralByte does.
char *PutLiteralCids(char *out, const AddedFont &font, const uint16_t *glyphs, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t cid = CidOf(font, glyphs[i]);
    const unsigned high = cid >> 8, low = cid & 0xFF;
    if (!kLiteralEscapes.escaped[high] && !kLiteralEscapes.escaped[low]) {
      out[0] = static_cast<char>(high);
      out[1] = static_cast<char>(low);
      out += 2;
      continue;
    }
    out = PutLiteralByte(out, high, low);
    out = PutLiteralByte(out, low, i + 1 < count ? CidOf(font, glyphs[i + 1]) >> 8 : 0);
  }
  return out;
}

// Where a run goes: at a place of its own, as a text object of its own, or at the current
// point of the open text object.
struct RunPlace {
  bool inTextObject;
  int32_t x, y; // in hundredths of a point, for a text object of its own
};

// The checks and the bookkeeping shared by both kinds of glyph runs, and the run itself.
int32_t AppendGlyphRun(Document &doc, const RunPlace &place, const uint16_t *glyphs, uint32_t count,
                       const char *text) {
  Extension *ext = doc.extension;
  const RunText runText(text != nullptr ? text : "");
  const int64_t codePoints = runText.Count();
  if (codePoints < 0) return VELK_ERR_TEXT;
  AddedFont &font = *ext->fonts[ext->selectedFont - kFirstAddedFont];
  for (uint32_t i = 0; i < count; ++i)
    if (glyphs[i] >= font.facts.numGlyphs) return VELK_ERR_GLYPH;
  // Each code point takes at most 8 hex digits in the span, each glyph 4 hex digits in a
  // hex string and at most 6 bytes in a literal one (two zero bytes, the second before an
  // octal digit); 8 are taken for either.
  if (uint64_t{count} > (SIZE_MAX - 256) / 16 ||
      static_cast<uint64_t>(codePoints) > (SIZE_MAX - 256) / 16)
    return kOutOfMemory;

  PageEntry *entry = CurrentPageEntry(doc);
  if (entry == nullptr) return kOutOfMemory;
  const bool mapped =
      static_cast<uint64_t>(codePoints) == count && AssignCodePoints(font, glyphs, runText);

  PieceBuilder head;
  if (!place.inTextObject) head.Text("BT\n");
  head.Text("/F").Int(ext->selectedFont).Text(" ").Hundredths(ext->selectedSize).Text(" Tf\n");
  if (!place.inTextObject) head.Hundredths(place.x).Text(" ").Hundredths(place.y).Text(" Td\n");
  static const char kSpanOpen[] = "/Span << /ActualText <FEFF";
  static const char kSpanClose[] = "> >> BDC\n";
  const size_t size = 3 + head.Length() + (sizeof kSpanOpen + sizeof kSpanClose) +
                      8 * static_cast<size_t>(codePoints) + 1 + 8 * size_t{count} + 5 + 4 + 3;
  char area[kRunArea];
  char *piece = size <= sizeof area ? area : static_cast<char *>(heap::Allocate(size));
  if (piece == nullptr) {
    SettleGlyphs(font, glyphs, count, false);
    return kOutOfMemory;
  }
  char *out = piece;
  // A run of its own closes an open text object first.
  if (!place.inTextObject && doc.mode == MODE_TEXT) out = PutLiteral(out, "ET\n");
  out = PutPiece(out, head);
  if (!mapped) {
    out = PutLiteral(out, kSpanOpen);
    runText.ForEach([&](uint32_t cp) {
      if (cp < 0x10000) {
        out = PutHex4(out, cp);
      } else {
        out = PutHex4(out, 0xD800 + ((cp - 0x10000) >> 10));
        out = PutHex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    });
    out = PutLiteral(out, kSpanClose);
  }
  if (place.inTextObject) {
    // Two bytes a glyph, rather than four hex digits: the runs of a page of text are
    // much of its contents.
    *out++ = '(';
    out = PutLiteralCids(out, font, glyphs, count);
    out = PutLiteral(out, ") Tj\n");
  } else {
    *out++ = '<';
    for (uint32_t i = 0; i < count; ++i) out = PutHex4(out, CidOf(font, glyphs[i]));
    out = PutLiteral(out, "> Tj\n");
  }
  if (!mapped) out = PutLiteral(out, "EMC\n");
  if (!place.inTextObject) out = PutLiteral(out, "ET\n");
  const int32_t appended = AppendToContents(doc, piece, static_cast<size_t>(out - piece));
  if (piece != area) heap::Release(piece);
  SettleGlyphs(font, glyphs, count, appended == VELK_OK);
  if (appended != VELK_OK) return kOutOfMemory;
  if (!place.inTextObject) doc.mode = MODE_IDLE;
  entry = &ext->pages[ext->pageCount - 1]; // the entry is still the last one
  entry->fontsUsed |= uint64_t{1} << (ext->selectedFont - kFirstAddedFont);
  return VELK_OK;
}

int32_t EmitGlyphs(Document &doc, double x, double y, const uint16_t *glyphs, uint32_t count,
                   const char *text) {
  Extension *ext = doc.extension;
  if (ext == nullptr || ext->selectedFont == 0) return VELK_ERR_FONT_NUMBER;
  if (glyphs == nullptr && count > 0) return kNoText;
  RunPlace place{false, 0, 0};
  if (!ToHundredths(x, -kMaxPosition, kMaxPosition, &place.x) ||
      !ToHundredths(y, -kMaxPosition, kMaxPosition, &place.y))
    return VELK_ERR_RANGE;
  return AppendGlyphRun(doc, place, glyphs, count, text);
}

int32_t ShowGlyphs(Document &doc, const uint16_t *glyphs, uint32_t count, const char *text) {
  Extension *ext = doc.extension;
  if (ext == nullptr || ext->selectedFont == 0) return VELK_ERR_FONT_NUMBER;
  if (glyphs == nullptr && count > 0) return kNoText;
  if (doc.mode != MODE_TEXT) return VELK_ERR_MODE;
  return AppendGlyphRun(doc, RunPlace{true, 0, 0}, glyphs, count, text);
}

} // namespace

void ReleaseAddedFont(AddedFont *font) {
  if (font == nullptr) return;
  writer::ReleaseFontStream(font->stream);
  heap::Release(font->bytes);
  heap::Release(font->glyphs);
  heap::Release(font->cids);
  heap::Release(font);
}

const AddedFont *FontOwning(const Extension &ext, const DocObject *object, FontPart *part) {
  for (int32_t k = 0; k < ext.fontCount; ++k)
    for (int p = 0; p < kFontParts; ++p)
      if (ext.fonts[k]->parts[p] == object) {
        *part = static_cast<FontPart>(p);
        return ext.fonts[k];
      }
  return nullptr;
}

} // namespace velk::document

using namespace velk::document;

extern "C" {

VELK_API int32_t VELK_AddFont(VELK_Document *doc, const void *bytes, size_t length) {
  if (!CheckHandle(doc)) return VELK_ERR_HANDLE;
  return AddFont(*doc, bytes, length);
}

VELK_API int32_t VELK_SelectFont(VELK_Document *doc, int32_t number, double size) {
  if (!CheckHandle(doc)) return VELK_ERR_HANDLE;
  return SelectFont(*doc, number, size);
}

VELK_API int32_t VELK_EmitGlyphs(VELK_Document *doc, double x, double y, const uint16_t *glyphs,
                                 uint32_t count, const char *text) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return EmitGlyphs(*doc, x, y, glyphs, count, text);
}

VELK_API int32_t VELK_ShowGlyphs(VELK_Document *doc, const uint16_t *glyphs, uint32_t count,
                                 const char *text) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return ShowGlyphs(*doc, glyphs, count, text);
}

} // extern "C"

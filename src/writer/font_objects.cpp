// font_objects.cpp - an added font as PDF expects it: a Type0 font with the Identity-H
// encoding over one CIDFont (CIDFontType2 for TrueType outlines, CIDFontType0 for CFF),
// its font descriptor with metrics from the font's own tables, the font file as a stream,
// and a ToUnicode CMap from the code points the glyph runs gave. Widths are written only
// for the glyphs that runs showed. Streams are compressed by the library's encoder when
// the document compresses, as contents streams are, and written plain when that does not
// make them shorter.
#include "writer/font_objects.h"
#include "base/heap.h"
#include "flate/zlib_stream.h"
#include "writer/contents_prefetch.h"
#include "writer/font_stream.h"
#include "writer/pdf_writer.h"

#include <cmath>
#include <cstring>

namespace velk::writer {

namespace {

using document::AddedFont;
using document::FontFacts;
using document::FontPart;

constexpr int32_t kFirstAddedFont = 2;

// A length in font units as thousandths of an em, the unit of PDF glyph space.
int64_t Thousandths(const FontFacts &facts, int64_t units) {
  return std::lround(static_cast<double>(units) * 1000.0 / facts.unitsPerEm);
}

bool PutHeader(OutputStream &out, int32_t number) {
  PieceBuilder piece;
  piece.Int(number).Text(" 0 obj\n<<\n");
  return PutPiece(out, piece);
}

bool PutReference(OutputStream &out, const char *key, const document::DocObject *object) {
  PieceBuilder piece;
  piece.Text(key).Int(object->number).Text(" 0 R");
  return PutPiece(out, piece);
}

// A stream object: its dictionary entries (entries ends with a blank, or is empty), then
// the data, compressed when compress is set and the stream comes out shorter: the stream
// that workers made ahead when there is one, else made here while the prefetch's workers
// reach further ahead.
bool WriteStream(OutputStream &out, int32_t number, const PieceBuilder &entries,
                 const uint8_t *data, size_t length, bool compress, ContentsPrefetch &prefetch,
                 FontStream *ahead = nullptr) {
  if (length > INT32_MAX) return false; // /Length could not say it
  const uint32_t n = static_cast<uint32_t>(length);
  uint8_t *buffer = nullptr;
  const uint8_t *stream = nullptr;
  int32_t streamLength = -1;
  if (compress && TakeFontStream(ahead, &stream, &streamLength)) {
    if (static_cast<uint64_t>(streamLength) >= n) streamLength = -1;
  } else if (compress) {
    const uint32_t areaSize = flate::CompressionAreaSize(n);
    buffer = static_cast<uint8_t *>(heap::AllocateZeroed(areaSize));
    if (buffer == nullptr) return false;
    out.HoldBlock(buffer); // given back by a cancelled write too
    prefetch.LengthenReach(n);
    streamLength = flate::CompressToZlib(buffer, areaSize, data, n);
    prefetch.LengthenReach(0);
    if (streamLength < 0 || static_cast<uint64_t>(streamLength) >= n) streamLength = -1;
    stream = buffer;
  }
  PieceBuilder dictionary;
  if (streamLength >= 0)
    dictionary.Text("/Length ").Int(streamLength).Text(" /Filter /FlateDecode\n>>\nstream\n");
  else
    dictionary.Text("/Length ").Int(n).Text("\n>>\nstream\n");
  const bool ok = PutHeader(out, number) && PutPiece(out, entries) && PutPiece(out, dictionary) &&
                  (streamLength >= 0 ? out.Put(stream, static_cast<size_t>(streamLength))
                                     : n == 0 || out.Put(data, n)) &&
                  out.Put("\nendstream\nendobj\n\n");
  out.ReleaseBlock(buffer);
  return ok;
}

bool PutName(OutputStream &out, const AddedFont &font) {
  return out.Put("/") && out.Put(font.facts.name);
}

bool WriteFontDictionary(OutputStream &out, const AddedFont &font, int32_t number) {
  return PutHeader(out, number) && out.Put("/Type /Font /Subtype /Type0 /BaseFont ") &&
         PutName(out, font) && (!font.facts.cff || out.Put("-Identity-H")) &&
         out.Put(" /Encoding /Identity-H") &&
         PutReference(out, " /DescendantFonts [", font.parts[document::kDescendant]) &&
         PutReference(out, "] /ToUnicode ", font.parts[document::kToUnicode]) &&
         out.Put("\n>>\nendobj\n\n");
}

// The widths of the glyphs shown, by CID: "c [w1 w2 ...]" for each run of consecutive CIDs.
bool PutWidths(OutputStream &out, const AddedFont &font) {
  if (!out.Put(" /W [")) return false;
  int64_t next = -1; // the CID that would continue the open run
  for (uint32_t glyph = 0; glyph < font.facts.numGlyphs; ++glyph) {
    if (!(font.glyphs[glyph] & document::kGlyphUsed)) continue;
    const uint16_t g = static_cast<uint16_t>(glyph);
    const uint16_t cid = document::CidOf(font, g);
    PieceBuilder piece;
    if (cid != next)
      piece.Text(next < 0 ? "" : "]").Text(" ").Int(cid).Text(" [");
    else
      piece.Text(" ");
    piece.Int(Thousandths(font.facts, document::AdvanceWidth(font.bytes, font.facts, g)));
    if (!PutPiece(out, piece)) return false;
    next = int64_t{cid} + 1;
  }
  return out.Put(next < 0 ? "]" : "]]");
}

bool WriteDescendant(OutputStream &out, const AddedFont &font, int32_t number) {
  return PutHeader(out, number) &&
         out.Put(font.facts.cff ? "/Type /Font /Subtype /CIDFontType0 /BaseFont "
                                : "/Type /Font /Subtype /CIDFontType2 /BaseFont ") &&
         PutName(out, font) &&
         out.Put(" /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>") &&
         PutReference(out, " /FontDescriptor ", font.parts[document::kDescriptor]) &&
         (font.facts.cff || out.Put(" /CIDToGIDMap /Identity")) && PutWidths(out, font) &&
         out.Put("\n>>\nendobj\n\n");
}

// The descriptor's flags: fixed pitch, serif, symbolic (the glyphs are reached by CID, not
// through a standard character set) and italic.
int32_t DescriptorFlags(const FontFacts &facts) {
  int32_t flags = 4;
  if (facts.fixedPitch) flags |= 1;
  if (facts.serif) flags |= 2;
  if (facts.italic) flags |= 64;
  return flags;
}

bool WriteDescriptor(OutputStream &out, const AddedFont &font, int32_t number) {
  const FontFacts &f = font.facts;
  PieceBuilder metrics;
  metrics.Text(" /Flags ")
      .Int(DescriptorFlags(f))
      .Text(" /FontBBox [")
      .Int(Thousandths(f, f.xMin))
      .Text(" ")
      .Int(Thousandths(f, f.yMin))
      .Text(" ")
      .Int(Thousandths(f, f.xMax))
      .Text(" ")
      .Int(Thousandths(f, f.yMax))
      .Text("] /ItalicAngle ")
      .Hundredths(std::lround(f.italicAngle / 65536.0 * 100.0))
      .Text(" /Ascent ")
      .Int(Thousandths(f, f.ascent))
      .Text(" /Descent ")
      .Int(Thousandths(f, f.descent));
  // The dominant vertical stem, which the tables do not give, estimated from the weight.
  const int64_t stem = 10 + (int64_t{f.weight} * f.weight) / 2000;
  PieceBuilder more;
  more.Text(" /CapHeight ").Int(Thousandths(f, f.capHeight)).Text(" /StemV ").Int(stem);
  return PutHeader(out, number) && out.Put("/Type /FontDescriptor /FontName ") &&
         PutName(out, font) && PutPiece(out, metrics) && PutPiece(out, more) &&
         PutReference(out, f.cff ? " /FontFile3 " : " /FontFile2 ",
                      font.parts[document::kFontFile]) &&
         out.Put("\n>>\nendobj\n\n");
}

bool WriteFontFile(OutputStream &out, const document::Document &doc, const AddedFont &font,
                   int32_t number, ContentsPrefetch &prefetch) {
  const FontFacts &f = font.facts;
  PieceBuilder entries;
  size_t length;
  const uint8_t *data = document::FontFileData(font, &length);
  if (!f.cff)
    entries.Text("/Length1 ").Int(static_cast<int64_t>(font.length)).Text(" ");
  else if (f.cidKeyed)
    entries.Text("/Subtype /CIDFontType0C "); // its bare CFF table
  else
    entries.Text("/Subtype /OpenType ");
  return WriteStream(out, number, entries, data, length, doc.compress != 0, prefetch, font.stream);
}

// The CMap from the codes of the shown glyphs to the code points they stand for, in blocks
// of at most 100 entries.
constexpr char kCMapHead[] = "/CIDInit /ProcSet findresource begin\n"
                             "12 dict begin\n"
                             "begincmap\n"
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 "
                             ">> def\n"
                             "/CMapName /Adobe-Identity-UCS def\n"
                             "/CMapType 2 def\n"
                             "1 begincodespacerange\n"
                             "<0000> <FFFF>\n"
                             "endcodespacerange\n";
constexpr char kCMapTail[] = "endcmap\n"
                             "CMapName currentdict /CMap defineresource pop\n"
                             "end\n"
                             "end\n";
constexpr size_t kBlockEntries = 100;
constexpr size_t kEntryBytes = 18; // "<CCCC> <HHHHLLLL>\n"
constexpr size_t kBlockBytes = 26; // "100 beginbfchar\n" and "endbfchar\n"

char *PutHex4(char *out, uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 0xF];
  return out;
}

bool WriteToUnicode(OutputStream &out, const document::Document &doc, const AddedFont &font,
                    int32_t number, ContentsPrefetch &prefetch) {
  size_t mapped = 0;
  for (uint32_t glyph = 0; glyph < font.facts.numGlyphs; ++glyph) {
    const uint32_t entry = font.glyphs[glyph];
    if ((entry & document::kGlyphUsed) && (entry & document::kGlyphCodePoint)) ++mapped;
  }
  const size_t blocks = (mapped + kBlockEntries - 1) / kBlockEntries;
  const size_t size =
      sizeof kCMapHead + sizeof kCMapTail + mapped * kEntryBytes + blocks * kBlockBytes;
  char *text = static_cast<char *>(heap::Allocate(size));
  if (text == nullptr) return false;
  out.HoldBlock(text); // given back by a cancelled write too
  char *at = text;
  std::memcpy(at, kCMapHead, sizeof kCMapHead - 1);
  at += sizeof kCMapHead - 1;
  size_t left = mapped;
  uint32_t glyph = 0;
  while (left > 0) {
    const size_t inBlock = left < kBlockEntries ? left : kBlockEntries;
    PieceBuilder open;
    open.Int(static_cast<int64_t>(inBlock)).Text(" beginbfchar\n");
    std::memcpy(at, open.Data(), open.Length());
    at += open.Length();
    for (size_t k = 0; k < inBlock; ++glyph) {
      const uint32_t entry = font.glyphs[glyph];
      const uint32_t cp = entry & document::kGlyphCodePoint;
      if (!(entry & document::kGlyphUsed) || cp == 0) continue;
      *at++ = '<';
      at = PutHex4(at, document::CidOf(font, static_cast<uint16_t>(glyph)));
      *at++ = '>';
      *at++ = ' ';
      *at++ = '<';
      if (cp < 0x10000) {
        at = PutHex4(at, cp);
      } else {
        at = PutHex4(at, 0xD800 + ((cp - 0x10000) >> 10));
        at = PutHex4(at, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      *at++ = '>';
      *at++ = '\n';
      ++k;
    }
    std::memcpy(at, "endbfchar\n", 10);
    at += 10;
    left -= inBlock;
  }
  std::memcpy(at, kCMapTail, sizeof kCMapTail - 1);
  at += sizeof kCMapTail - 1;
  const bool ok = WriteStream(out, number, PieceBuilder(), reinterpret_cast<uint8_t *>(text),
                              static_cast<size_t>(at - text), doc.compress != 0, prefetch);
  out.ReleaseBlock(text);
  return ok;
}

} // namespace

bool WriteFontPart(OutputStream &out, const document::Document &doc, const AddedFont &font,
                   FontPart part, int32_t number, ContentsPrefetch &prefetch) {
  switch (part) {
  case document::kFontDictionary:
    return WriteFontDictionary(out, font, number);
  case document::kDescendant:
    return WriteDescendant(out, font, number);
  case document::kDescriptor:
    return WriteDescriptor(out, font, number);
  case document::kFontFile:
    return WriteFontFile(out, doc, font, number, prefetch);
  case document::kToUnicode:
    return WriteToUnicode(out, doc, font, number, prefetch);
  default:
    return true;
  }
}

bool HasOpenTypeFontFile(const document::Extension &ext) {
  for (int32_t k = 0; k < ext.fontCount; ++k)
    if (ext.fonts[k]->facts.cff && !ext.fonts[k]->facts.cidKeyed) return true;
  return false;
}

bool PutPageFonts(OutputStream &out, const document::Extension &ext, uint64_t fontsUsed) {
  for (int32_t k = 0; k < ext.fontCount; ++k) {
    if (!(fontsUsed >> k & 1)) continue;
    PieceBuilder piece;
    piece.Text(" /F")
        .Int(k + kFirstAddedFont)
        .Text(" ")
        .Int(ext.fonts[k]->parts[document::kFontDictionary]->number)
        .Text(" 0 R");
    if (!PutPiece(out, piece)) return false;
  }
  return true;
}

} // namespace velk::writer

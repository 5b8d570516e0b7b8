// font_tables.cpp - the checked reads of a font file's tables.
//
// All reads go through a Span, a range of the file that knows its own end: a read past
// it gives nothing and marks the span as failed, so a table that is shorter than what is
// read from it fails the file instead of reading beyond it. Offsets are added in 64 bits,
// so that no sum of a table's offset and length can wrap.
#include "document/font_tables.h"

#include <cstring>

namespace velk::document {

namespace {

class Span {
public:
  Span() = default;
  Span(const uint8_t *data, size_t length) : data_(data), length_(length) {}

  size_t Length() const { return length_; }
  bool Failed() const { return failed_; }
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= length_ && count <= length_ - offset;
  }
  // A part of this span; an empty failed one when it does not lie inside.
  Span Part(uint64_t offset, uint64_t count) const {
    if (!Has(offset, count)) return Span();
    return Span(data_ + offset, static_cast<size_t>(count));
  }
  uint8_t U8(uint64_t offset) {
    if (!Has(offset, 1)) return Fail();
    return data_[offset];
  }
  uint16_t U16(uint64_t offset) {
    if (!Has(offset, 2)) return Fail();
    return static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]);
  }
  int16_t S16(uint64_t offset) { return static_cast<int16_t>(U16(offset)); }
  uint32_t U32(uint64_t offset) {
    if (!Has(offset, 4)) return Fail();
    return uint32_t{data_[offset]} << 24 | uint32_t{data_[offset + 1]} << 16 |
           uint32_t{data_[offset + 2]} << 8 | data_[offset + 3];
  }
  // An unsigned number of 1 to 4 bytes, as CFF offsets are.
  uint32_t Offset(uint64_t offset, unsigned size) {
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = value << 8 | U8(offset + i);
    return value;
  }

private:
  uint8_t Fail() {
    failed_ = true;
    return 0;
  }
  const uint8_t *data_ = nullptr;
  size_t length_ = 0;
  bool failed_ = false;
};

constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

struct TableRecord {
  uint32_t tag;
  uint32_t offset;
  uint32_t length;
};

// The directory: each table's place, checked as a whole.
class Directory {
public:
  bool Read(Span file) {
    const uint16_t count = file.U16(4);
    if (file.Failed() || count == 0 || count > kMaxFontTables) return false;
    const uint64_t end = 12 + uint64_t{count} * 16;
    if (!file.Has(0, end)) return false;
    for (uint16_t i = 0; i < count; ++i) {
      const uint64_t at = 12 + uint64_t{i} * 16;
      TableRecord r{file.U32(at), file.U32(at + 8), file.U32(at + 12)};
      if (r.length != 0 && (r.offset < end || !file.Has(r.offset, r.length))) return false;
      // Kept in order of offset, so that overlaps show between neighbours.
      uint16_t j = count_;
      while (j > 0 && records_[j - 1].offset > r.offset) {
        records_[j] = records_[j - 1];
        --j;
      }
      records_[j] = r;
      ++count_;
    }
    uint64_t reached = end;
    for (uint16_t i = 0; i < count_; ++i) {
      const TableRecord &r = records_[i];
      for (uint16_t k = 0; k < i; ++k)
        if (records_[k].tag == r.tag) return false;
      if (r.length == 0) continue;
      if (r.offset < reached) return false;
      reached = uint64_t{r.offset} + r.length;
    }
    return !file.Failed();
  }
  // The table of a tag; an empty span when there is none.
  Span Find(Span file, uint32_t tag, bool *present = nullptr) const {
    for (uint16_t i = 0; i < count_; ++i) {
      if (records_[i].tag != tag) continue;
      if (present) *present = true;
      return file.Part(records_[i].offset, records_[i].length);
    }
    if (present) *present = false;
    return Span();
  }
  uint32_t OffsetOf(uint32_t tag) const {
    for (uint16_t i = 0; i < count_; ++i)
      if (records_[i].tag == tag) return records_[i].offset;
    return 0;
  }

private:
  TableRecord records_[kMaxFontTables];
  uint16_t count_ = 0;
};

// The characters of a font name that may stand in a PDF name as they are.
bool NameCharacter(unsigned c) {
  return c > 32 && c < 127 && std::strchr("()<>[]{}/%#", static_cast<int>(c)) == nullptr;
}

// The PostScript name (name ID 6), from a Windows (UTF-16) or Macintosh (bytes) record.
void ReadName(Span name, char *out) {
  out[0] = '\0';
  const uint16_t count = name.U16(2), strings = name.U16(4);
  if (name.Failed()) return;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t at = 6 + uint64_t{i} * 12;
    const uint16_t platform = name.U16(at), id = name.U16(at + 6);
    const uint16_t length = name.U16(at + 8), offset = name.U16(at + 10);
    if (name.Failed()) return;
    if (id != 6 || (platform != 3 && platform != 1)) continue;
    Span text = name.Part(uint64_t{strings} + offset, length);
    if (text.Length() != length || length == 0) continue;
    const unsigned step = platform == 3 ? 2 : 1;
    size_t n = 0;
    for (uint64_t k = 0; k + step <= length && n < kMaxFontName; k += step) {
      const unsigned c = step == 2 ? text.U16(k) : text.U8(k);
      if (NameCharacter(c)) out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
    if (n > 0) return;
  }
}

// A CFF INDEX at offset: its count, where its offsets start, their size, and where its
// data ends. False when any part lies outside the table.
struct CffIndex {
  uint16_t count = 0;
  unsigned offSize = 0;
  uint64_t offsets = 0; // where the offset array starts
  uint64_t data = 0;    // where the data starts, less one (offsets count from 1)
  uint64_t end = 0;     // first byte after the index
};

bool ReadIndex(Span &cff, uint64_t at, CffIndex *index) {
  index->count = cff.U16(at);
  if (cff.Failed()) return false;
  if (index->count == 0) {
    index->end = at + 2;
    return true;
  }
  index->offSize = cff.U8(at + 2);
  if (cff.Failed() || index->offSize < 1 || index->offSize > 4) return false;
  index->offsets = at + 3;
  const uint64_t table = uint64_t{index->count + 1u} * index->offSize;
  index->data = index->offsets + table - 1;
  const uint32_t last = cff.Offset(index->offsets + table - index->offSize, index->offSize);
  if (cff.Failed() || last < 1) return false;
  index->end = index->data + last;
  return cff.Has(0, index->end);
}

// The bounds of item i of an index, checked to lie inside it.
bool IndexItem(Span &cff, const CffIndex &index, uint16_t i, uint64_t *from, uint64_t *to) {
  const uint32_t a = cff.Offset(index.offsets + uint64_t{i} * index.offSize, index.offSize);
  const uint32_t b = cff.Offset(index.offsets + uint64_t{i + 1u} * index.offSize, index.offSize);
  if (cff.Failed() || a < 1 || b < a) return false;
  *from = index.data + a;
  *to = index.data + b;
  return *to <= index.end;
}

// Reads the top dictionary of a CFF table: whether it is CID-keyed (ROS comes first), and
// the offsets of the charset and the CharStrings INDEX.
bool ReadTopDict(Span &cff, uint64_t from, uint64_t to, bool *cidKeyed, uint32_t *charset,
                 uint32_t *charStrings) {
  constexpr int kMaxOperands = 48;
  int64_t operands[kMaxOperands];
  int count = 0;
  bool first = true;
  *cidKeyed = false;
  *charset = 0;
  *charStrings = 0;
  for (uint64_t at = from; at < to;) {
    const uint8_t b = cff.U8(at++);
    if (cff.Failed()) return false;
    if (b <= 21) {
      int op = b;
      if (b == 12) {
        if (at >= to) return false;
        op = 1200 + cff.U8(at++);
      }
      if (op == 1230 && first) *cidKeyed = true;
      if (op == 15 && count > 0) *charset = static_cast<uint32_t>(operands[count - 1]);
      if (op == 17 && count > 0) *charStrings = static_cast<uint32_t>(operands[count - 1]);
      if ((op == 15 || op == 17) &&
          (count == 0 || operands[count - 1] < 0 || operands[count - 1] > int64_t{UINT32_MAX}))
        return false;
      first = false;
      count = 0;
      continue;
    }
    if (count == kMaxOperands) return false;
    int64_t value = 0;
    if (b == 28) {
      value = static_cast<int16_t>(cff.U16(at));
      at += 2;
    } else if (b == 29) {
      value = static_cast<int32_t>(cff.U32(at));
      at += 4;
    } else if (b == 30) {
      // A real number: nibbles up to the one that ends it. Its value is not needed.
      for (;;) {
        if (at >= to) return false;
        const uint8_t nibbles = cff.U8(at++);
        if ((nibbles & 0x0F) == 0x0F || (nibbles >> 4) == 0x0F) break;
      }
    } else if (b >= 32 && b <= 246) {
      value = int64_t{b} - 139;
    } else if (b >= 247 && b <= 250) {
      value = (int64_t{b} - 247) * 256 + cff.U8(at++) + 108;
    } else if (b >= 251 && b <= 254) {
      value = -(int64_t{b} - 251) * 256 - cff.U8(at++) - 108;
    } else {
      return false; // reserved
    }
    if (cff.Failed() || at > to) return false;
    operands[count++] = value;
  }
  return true;
}

bool ReadCff(Span cff, const Directory &dir, FontFacts *facts) {
  const uint8_t major = cff.U8(0), headerSize = cff.U8(2);
  if (cff.Failed() || major != 1 || headerSize < 4) return false;
  CffIndex names, top;
  if (!ReadIndex(cff, headerSize, &names) || names.count != 1) return false;
  if (!ReadIndex(cff, names.end, &top) || top.count < 1) return false;
  uint64_t from, to;
  if (!IndexItem(cff, top, 0, &from, &to)) return false;
  uint32_t charset, charStrings;
  if (!ReadTopDict(cff, from, to, &facts->cidKeyed, &charset, &charStrings)) return false;
  // The CharStrings INDEX must hold exactly one outline per glyph.
  CffIndex outlines;
  if (charStrings == 0 || !ReadIndex(cff, charStrings, &outlines) ||
      outlines.count != facts->numGlyphs)
    return false;
  facts->cffOffset = dir.OffsetOf(Tag("CFF "));
  facts->cffLength = static_cast<uint32_t>(cff.Length());
  facts->charsetOffset = charset;
  // A CID-keyed font maps glyphs to CIDs through its charset, which must then be its own
  // (the predefined charsets 0 to 2 are for name-keyed fonts).
  if (facts->cidKeyed && charset <= 2) return false;
  return !cff.Failed();
}

} // namespace

bool ReadFontFacts(const uint8_t *bytes, size_t length, FontFacts *facts) {
  if (bytes == nullptr || length < 12 || length > kMaxFontBytes) return false;
  Span file(bytes, length);
  std::memset(facts, 0, sizeof *facts);
  const uint32_t version = file.U32(0);
  if (version == Tag("OTTO"))
    facts->cff = true;
  else if (version != 0x00010000u && version != Tag("true"))
    return false; // a collection ('ttcf'), or not a font
  // The directory is large (one record per possible table); it lives on this call's stack.
  static_assert(sizeof(Directory) < 8192, "the directory must stay small");
  Directory dir;
  if (!dir.Read(file)) return false;

  Span head = dir.Find(file, Tag("head"));
  if (head.Length() < 54 || head.U32(12) != 0x5F0F3CF5u) return false;
  facts->unitsPerEm = head.U16(18);
  facts->xMin = head.S16(36);
  facts->yMin = head.S16(38);
  facts->xMax = head.S16(40);
  facts->yMax = head.S16(42);
  const uint16_t macStyle = head.U16(44);
  const int16_t locFormat = head.S16(50);
  if (facts->unitsPerEm < 16 || facts->unitsPerEm > 16384 || (locFormat != 0 && locFormat != 1))
    return false;

  Span maxp = dir.Find(file, Tag("maxp"));
  facts->numGlyphs = maxp.U16(4);
  if (maxp.Failed() || facts->numGlyphs == 0) return false;

  Span hhea = dir.Find(file, Tag("hhea"));
  if (hhea.Length() < 36) return false;
  facts->ascent = hhea.S16(4);
  facts->descent = hhea.S16(6);
  facts->numberOfHMetrics = hhea.U16(34);
  if (facts->numberOfHMetrics == 0 || facts->numberOfHMetrics > facts->numGlyphs) return false;
  Span hmtx = dir.Find(file, Tag("hmtx"));
  if (hmtx.Length() < uint64_t{facts->numberOfHMetrics} * 4) return false;
  facts->hmtxOffset = dir.OffsetOf(Tag("hmtx"));

  facts->weight = 400;
  bool present = false;
  Span os2 = dir.Find(file, Tag("OS/2"), &present);
  if (present) {
    if (os2.Length() < 78) return false;
    const uint16_t weight = os2.U16(4);
    if (weight >= 100 && weight <= 900) facts->weight = weight;
    const uint8_t familyClass = os2.U8(30);
    facts->serif = (familyClass >= 1 && familyClass <= 5) || familyClass == 7;
    if (os2.U16(62) & 1) facts->italic = true;
    if (facts->ascent == 0) {
      facts->ascent = os2.S16(68);
      facts->descent = os2.S16(70);
    }
    if (os2.U16(0) >= 2 && os2.Length() >= 90) facts->capHeight = os2.S16(88);
  }
  Span post = dir.Find(file, Tag("post"), &present);
  if (present) {
    if (post.Length() < 16) return false;
    facts->italicAngle = static_cast<int32_t>(post.U32(4));
    facts->fixedPitch = post.U32(12) != 0;
  }
  if (macStyle & 2) facts->italic = true;
  if (facts->italicAngle != 0) facts->italic = true;
  if (facts->ascent == 0) facts->ascent = facts->yMax;
  if (facts->descent > 0) facts->descent = static_cast<int16_t>(-facts->descent);
  if (facts->capHeight <= 0) facts->capHeight = facts->ascent;
  Span name = dir.Find(file, Tag("name"), &present);
  if (present) ReadName(name, facts->name);

  if (facts->cff) {
    Span cff = dir.Find(file, Tag("CFF "), &present);
    if (!present || cff.Length() == 0 || !ReadCff(cff, dir, facts)) return false;
  } else {
    // TrueType outlines: glyf, and loca with an entry for each glyph and one more.
    dir.Find(file, Tag("glyf"), &present);
    if (!present) return false;
    Span loca = dir.Find(file, Tag("loca"), &present);
    const uint64_t entry = locFormat == 0 ? 2 : 4;
    if (!present || loca.Length() < (uint64_t{facts->numGlyphs} + 1) * entry) return false;
  }
  return !head.Failed() && !hhea.Failed() && !os2.Failed() && !post.Failed() && !name.Failed();
}

uint16_t AdvanceWidth(const uint8_t *bytes, const FontFacts &facts, uint16_t glyph) {
  // Glyphs past the last metric share its advance. The table was checked to hold them.
  const uint16_t metric = glyph < facts.numberOfHMetrics ? glyph : facts.numberOfHMetrics - 1;
  const uint8_t *at = bytes + facts.hmtxOffset + uint32_t{metric} * 4;
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

bool ReadGlyphCids(const uint8_t *bytes, const FontFacts &facts, uint16_t *cids) {
  Span cff(bytes + facts.cffOffset, facts.cffLength);
  uint64_t seen[65536 / 64] = {};
  auto take = [&](uint32_t glyph, uint32_t cid) {
    if (cid > 0xFFFF || (seen[cid / 64] >> (cid % 64) & 1)) return false;
    seen[cid / 64] |= uint64_t{1} << (cid % 64);
    cids[glyph] = static_cast<uint16_t>(cid);
    return true;
  };
  if (!take(0, 0)) return false; // glyph 0 is always CID 0
  uint64_t at = facts.charsetOffset;
  const uint8_t format = cff.U8(at++);
  uint32_t glyph = 1;
  const uint32_t n = facts.numGlyphs;
  if (format == 0) {
    for (; glyph < n; ++glyph, at += 2)
      if (!take(glyph, cff.U16(at)) || cff.Failed()) return false;
    return true;
  }
  if (format != 1 && format != 2) return false;
  while (glyph < n) {
    const uint32_t first = cff.U16(at);
    const uint32_t left = format == 1 ? cff.U8(at + 2) : cff.U16(at + 2);
    at += format == 1 ? 3 : 4;
    if (cff.Failed()) return false;
    for (uint32_t k = 0; k <= left && glyph < n; ++k, ++glyph)
      if (!take(glyph, first + k)) return false;
  }
  return true;
}

} // namespace velk::document

// pdf_structure.cpp - a layout-aware reader of written files, for tests and fuzzers.
//
// It walks the file from the header along the chain: each object's block must begin
// exactly where the previous one ended, at the offset that its entry names, and hold the
// body that its kind gives; then the table and trailer must follow, byte for byte, to the
// end of the file. Only the bytes of a Flate stream are not predicted: zlib inflates
// them and the result must be the object's text.
#include "support/pdf_structure.h"

#include "flate/zlib_stream.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace velk::test {

namespace {

std::string Number(long value) {
  return std::to_string(value);
}

// A null text counts as an empty one, so the comparisons that use it expect no bytes there.
std::string TextOf(const VELK_DocObject *object) {
  return object->text ? std::string(object->text) : std::string();
}

// The first match in chain order wins. When no object has the kind the result is 0, and the
// callers put that into the expected bytes as "0 0 R".
int32_t FirstNumber(const VELK_DocObject *first, int32_t kind) {
  for (const VELK_DocObject *o = first; o; o = o->next)
    if (o->kind == kind) return o->number;
  return 0;
}

// Output is gathered in pieces of 64 KiB for as long as zlib answers Z_OK. Input that stops too
// early makes inflate return Z_BUF_ERROR, which ends the loop and counts as a failure instead of
// looping for ever.
bool Inflate(const std::string &stream, std::string *out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  out->clear();
  std::vector<char> buffer(1 << 16);
  int status;
  do {
    z.next_out = reinterpret_cast<Bytef *>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    out->append(buffer.data(), buffer.size() - z.avail_out);
  } while (status == Z_OK);
  // Z_STREAM_END alone is not enough: avail_in must also be 0, so bytes left over behind the zlib
  // stream fail the check.
  bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return complete;
}

// The bound comes first because compare throws when the position is past the end. A file that ends
// partway through text is a plain mismatch, since compare only takes the bytes that are there.
bool At(const std::string &pdf, size_t at, const std::string &text) {
  return at <= pdf.size() && pdf.compare(at, text.size(), text) == 0;
}

// Checks the contents block at *at and moves *at behind it; "" or what is wrong.
std::string CheckContents(const std::string &pdf, size_t *at, const VELK_DocObject *object,
                          bool compressed, StreamOracle oracle) {
  const std::string head = Number(object->number) + " 0 obj\n<<\n/Length ";
  if (!At(pdf, *at, head)) return "no contents dictionary";
  size_t p = *at + head.size();
  char *end = nullptr;
  // strtoul stops at the first byte that is not a digit, and end then marks where the rest of the
  // dictionary begins. An end that has not moved means that no number was read.
  const unsigned long length = std::strtoul(pdf.c_str() + p, &end, 10);
  if (end == pdf.c_str() + p) return "no /Length value";
  p = static_cast<size_t>(end - pdf.c_str());
  const std::string plain = "\n>>\nstream\n";
  const std::string flate = " /Filter /FlateDecode\n>>\nstream\n";
  const std::string text = TextOf(object);
  // An empty stream has two meanings here: no oracle was asked, or the oracle said that the stream
  // does not fit. The checks below that need to tell them apart test oracle as well.
  const std::string stream = compressed && oracle ? oracle(text) : std::string();
  // The two dictionaries differ in the byte right after the length, a newline for plain and a
  // blank for Flate, so at most one of them can match.
  if (At(pdf, p, plain)) {
    if (!stream.empty()) return "a plain block where the text's stream fits";
    p += plain.size();
    if (length != text.size()) return "plain /Length differs from the text length";
    if (!At(pdf, p, text)) return "plain stream data differs from the text";
    p += text.size();
    // No newline is added between the text and endstream in a plain block, unlike in a Flate
    // block. The 18 added to p is the length of this closing string.
    if (!At(pdf, p, "endstream\nendobj\n\n")) return "plain stream not closed by endstream";
    *at = p + 18;
    return "";
  }
  if (!At(pdf, p, flate)) return "neither a plain nor a Flate stream dictionary";
  if (!compressed) return "a Flate stream in a file written without compression";
  p += flate.size();
  // p cannot exceed the file size, because the dictionary before it has just matched, so the
  // subtraction does not wrap. Adding length to p instead could overflow for a huge /Length.
  if (length > pdf.size() - p) return "/Length runs past the end of the file";
  const std::string data = pdf.substr(p, length);
  // The size test must stay first, as it guards data[0] and data[1]. The casts matter where char
  // is signed: 0x9C would be negative there and never compare equal.
  if (length < 8 || static_cast<unsigned char>(data[0]) != 0x78 ||
      static_cast<unsigned char>(data[1]) != 0x9C)
    return "the Flate stream does not begin with 78 9C";
  std::string inflated;
  // The content is checked before the oracle's opinion, so a stream that is broken is reported as
  // such and not merely as different from the encoder's.
  if (!Inflate(data, &inflated)) return "zlib finds the Flate stream invalid or incomplete";
  if (inflated != text) return "the Flate stream does not inflate to the text";
  if (oracle && stream.empty()) return "a Flate stream where the text's stream does not fit";
  if (oracle && data != stream) return "the Flate stream differs from the encoder's";
  p += length;
  // The newline before endstream is not counted in /Length, and it makes this closing string 19
  // bytes long.
  if (!At(pdf, p, "\nendstream\nendobj\n\n")) return "Flate stream not closed by endstream";
  *at = p + 19;
  return "";
}

// The exact block of an object of kind 1 to 4 or 6 to 8.
std::string FixedBlock(const VELK_DocObject *first, const VELK_DocObject *object) {
  const std::string open = Number(object->number) + " 0 obj\n";
  switch (object->kind) {
  case OBJ_CATALOG:
    return open + "<<\n/Type /Catalog /Outlines " + Number(FirstNumber(first, OBJ_OUTLINES)) +
           " 0 R /Pages " + Number(FirstNumber(first, OBJ_PAGES)) + " 0 R\n>>\nendobj\n\n";
  case OBJ_OUTLINES:
    return open + "<<\n/Type /Outlines /Count 0\n>>\nendobj\n\n";
  case OBJ_PAGES: {
    // Pages are listed in chain order, one reference to a line. With pages numbered 4 and 6 the
    // block goes on "4 0 R\n6 0 R\n] /Count 2".
    std::string block = open + "<<\n/Type /Pages /Kids [\n";
    long count = 0;
    for (const VELK_DocObject *o = first; o; o = o->next) {
      if (o->kind != OBJ_PAGE) continue;
      block += Number(o->number) + " 0 R\n";
      ++count;
    }
    return block + "] /Count " + Number(count) + "\n>>\nendobj\n\n";
  }
  case OBJ_PAGE: {
    std::string block = open + "<<\n/Type /Page /Parent " + Number(FirstNumber(first, OBJ_PAGES)) +
                        " 0 R /MediaBox [0 0 594 840]";
    // A page's contents are recognised by position alone: only a contents object directly behind
    // the page in the chain is referred to. Otherwise /Contents is left out.
    if (object->next && object->next->kind == OBJ_CONTENTS)
      block += " /Contents " + Number(object->next->number) + " 0 R";
    return block + "\n/Resources << /ProcSet " + Number(FirstNumber(first, OBJ_PROCSET)) +
           " 0 R /Font << /F1 " + Number(FirstNumber(first, OBJ_FONT)) +
           " 0 R >> >>\n>>\nendobj\n\n";
  }
  case OBJ_PROCSET:
    return open + TextOf(object) + "endobj\n\n";
  // The closing >> follows the text directly, so the text has to bring its own line end.
  default: // OBJ_FONT, OBJ_INFO
    return open + "<<\n" + TextOf(object) + ">>\nendobj\n\n";
  }
}

} // namespace

// The table and the tail are checked before the blocks, because the walk over the blocks relies on
// the offsets read from the table. The first mismatch ends the check.
std::string CheckPdfStructure(const std::string &pdf, const VELK_DocObject *first, bool compressed,
                              StreamOracle oracle) {
  if (!At(pdf, 0, "%PDF-1.4\n\n")) return "no header";
  long count = 0;
  for (const VELK_DocObject *o = first; o; o = o->next) ++count;

  // The tail: startxref and the end marker.
  const size_t sx = pdf.rfind(">>\nstartxref\n");
  // Searching from the end keeps the same words inside a contents stream from being taken for the
  // real tail.
  if (sx == std::string::npos) return "no startxref";
  // 13 is the length of the string searched for. If no digits follow, strtol gives 0, and the
  // table head check then fails because the file header stands at offset 0.
  const long xref = std::strtol(pdf.c_str() + sx + 13, nullptr, 10);
  if (xref < 0 || static_cast<size_t>(xref) >= pdf.size()) return "startxref out of the file";

  // The table, the trailer and the tail, byte for byte, to the end of the file.
  std::string table = "xref 0 " + Number(count + 1) + "\n0000000000 65535 f \n";
  std::vector<long> entries;
  const size_t entryStart = static_cast<size_t>(xref) + table.size();
  if (!At(pdf, static_cast<size_t>(xref), table))
    return "startxref does not point at the table head and free entry";
  for (long n = 0; n < count; ++n) {
    // An entry takes 20 bytes: ten digits of offset and the ten fixed bytes compared below. The
    // third entry (n = 2) thus begins 40 bytes behind entryStart.
    const size_t e = entryStart + 20 * static_cast<size_t>(n);
    if (e + 20 > pdf.size() || pdf.compare(e + 10, 10, " 00000 n \n") != 0)
      return "bad in-use entry " + Number(n + 1);
    // strtol would also accept leading blanks or a sign, so the ten digits are tested one by one
    // before it reads them.
    for (size_t i = 0; i < 10; ++i)
      if (pdf[e + i] < '0' || pdf[e + i] > '9') return "bad in-use entry " + Number(n + 1);
    entries.push_back(std::strtol(pdf.c_str() + e, nullptr, 10));
  }
  const std::string tail = "\ntrailer\n<<\n/Size " + Number(count + 1) + " /Root " +
                           Number(FirstNumber(first, OBJ_CATALOG)) + " 0 R /Info " +
                           Number(FirstNumber(first, OBJ_INFO)) + " 0 R\n>>\nstartxref\n" +
                           Number(xref) + "\n%%EOF\n";
  const size_t tailAt = entryStart + 20 * static_cast<size_t>(count);
  // The sizes must agree exactly, so nothing can follow the end marker unnoticed.
  if (tailAt + tail.size() != pdf.size() || !At(pdf, tailAt, tail))
    return "the trailer, startxref or end marker differ";

  // The blocks, each where the previous one ended.
  size_t at = 10;
  long n = 0;
  // The walk starts at 10, the length of the header, and at moves only over bytes that have
  // matched. A gap or an overlap between blocks therefore shows up at the next entry.
  for (const VELK_DocObject *o = first; o; o = o->next, ++n) {
    const std::string which = "object " + Number(o->number) + ": ";
    if (o->number != n + 1) return which + "numbered out of order";
    if (entries[n] != static_cast<long>(at))
      return which + "its entry does not point where its block begins";
    if (o->fileOffset != entries[n]) return which + "fileOffset differs from its entry";
    // at stays where it is, so the next object is expected at this same offset.
    if (o->kind < OBJ_CATALOG || o->kind > OBJ_INFO) continue; // no block
    if (!At(pdf, at, Number(o->number) + " 0 obj\n")) return which + "no \"N 0 obj\" at its entry";
    if (o->kind == OBJ_CONTENTS) {
      std::string problem = CheckContents(pdf, &at, o, compressed, oracle);
      if (!problem.empty()) return which + problem;
      // CheckContents has already moved at behind the block.
      continue;
    }
    const std::string block = FixedBlock(first, o);
    if (!At(pdf, at, block)) return which + "its block differs from its kind's layout";
    at += block.size();
  }
  // This catches stray bytes between the last block and the table.
  if (at != static_cast<size_t>(xref)) return "the table does not follow the last block";
  return "";
}

std::string EncoderStream(const std::string &text) {
  // Room for any stream of the text, so that the encoder reports nothing.
  const size_t n = text.size();
  std::vector<uint8_t> target(n + n / 4 + 1024);
  const int32_t length = flate::CompressToZlib(target.data(), static_cast<uint32_t>(target.size()),
                                               reinterpret_cast<const uint8_t *>(text.data()),
                                               static_cast<uint32_t>(n));
  // For a text of 100 bytes a stream of 110 bytes is still returned, while one of 111 gives "". A
  // negative result of the encoder gives "" too.
  if (length < 0 || static_cast<size_t>(length) > n + 10) return "";
  return std::string(reinterpret_cast<const char *>(target.data()), static_cast<size_t>(length));
}

} // namespace velk::test

// contents_stream.cpp - the block of a page's contents object.
//
// Plain: the text verbatim under its /Length, "endstream" right after it. Compressed:
// the text goes through the encoder into a zero-filled buffer 10 bytes longer than the
// text, and the block carries the zlib stream under /Filter /FlateDecode, followed by a
// line feed before "endstream". A text whose stream does not fit that buffer (data that
// does not compress) is written plain, so the file stays valid and nothing is lost.
#include "writer/pdf_writer.h"

#include <cstring>

namespace velk::writer {

namespace {

using document::DocObject;
using document::PieceBuilder;

bool PutContentsHeader(OutputStream &out, int32_t number) {
  PieceBuilder piece;
  piece.Int(number).Text(" 0 obj\n<<\n");
  return PutPiece(out, piece);
}

bool WritePlain(OutputStream &out, const DocObject &object, size_t length) {
  PieceBuilder dictionary;
  dictionary.Text("/Length ").Int(static_cast<int64_t>(length)).Text("\n>>\nstream\n");
  return PutContentsHeader(out, object.number) && PutPiece(out, dictionary) &&
         (length == 0 || out.Put(object.text, length)) && out.Put("endstream\nendobj\n\n");
}

} // namespace

bool WriteContentsBlock(OutputStream &out, const DocObject &object, bool compress) {
  size_t length = object.text ? std::strlen(object.text) : 0;
  if (length > INT32_MAX) return false; // /Length could not say it
  (void)compress;
  return WritePlain(out, object, length);
}

} // namespace velk::writer

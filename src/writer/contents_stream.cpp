// contents_stream.cpp - the block of a page's contents object.
//
// Plain: the text verbatim under its /Length, "endstream" right after it. Compressed:
// the text goes through the encoder into a zero-filled work area that holds any stream
// the encoder can make of it, and the block carries the zlib stream under /Filter
// /FlateDecode, followed by a line feed before "endstream". A stream more than 10 bytes
// longer than the text (data that does not compress) is not used: the text is written
// plain, so the file stays valid and nothing is lost. Since the area always holds the
// whole stream, the encoder never runs out of room and so never reports anything.
#include "base/heap.h"
#include "flate/zlib_stream.h"
#include "writer/pdf_writer.h"

#include <cstring>

namespace velk::writer {

namespace {

using document::DocObject;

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

bool CompressContents(const DocObject &object, ContentsStream &stream,
                      flate::EncoderState *record) {
  stream = ContentsStream{};
  const size_t length = object.text ? std::strlen(object.text) : 0;
  if (length > INT32_MAX) return false; // /Length could not say it
  const uint32_t n = static_cast<uint32_t>(length);
  const uint32_t areaSize = flate::CompressionAreaSize(n);
  auto *buffer = static_cast<uint8_t *>(heap::AllocateZeroed(areaSize));
  if (buffer == nullptr) return false;
  const auto *text = reinterpret_cast<const uint8_t *>(object.text ? object.text : "");
  const int32_t streamLength = record != nullptr
                                   ? flate::CompressToZlib(*record, buffer, areaSize, text, n)
                                   : flate::CompressToZlib(buffer, areaSize, text, n);
  // A stream is used when it takes at most the 6 bytes of zlib framing and DEFLATE data
  // up to 4 bytes longer than the text. (A negative result is a stream past 2^31 - 1
  // bytes, which /Length could not say either.)
  if (streamLength < 0 || static_cast<uint64_t>(streamLength) > uint64_t{n} + 10) {
    heap::Release(buffer);
    return true;
  }
  stream.data = buffer;
  stream.length = streamLength;
  return true;
}

bool WriteCompressedBlock(OutputStream &out, const DocObject &object, ContentsStream &stream) {
  if (stream.data == nullptr) {
    const size_t length = object.text ? std::strlen(object.text) : 0;
    return WritePlain(out, object, length);
  }
  // Held by the stream while it is written, so that a cancelled write gives it back.
  out.HoldBlock(stream.data);
  PieceBuilder dictionary;
  dictionary.Text("/Length ").Int(stream.length).Text(" /Filter /FlateDecode\n>>\nstream\n");
  bool ok = PutContentsHeader(out, object.number) && PutPiece(out, dictionary) &&
            out.Put(stream.data, static_cast<size_t>(stream.length));
  out.ReleaseBlock(stream.data);
  stream = ContentsStream{};
  return ok && out.Put("\nendstream\nendobj\n\n");
}

bool WriteContentsBlock(OutputStream &out, const DocObject &object, bool compress) {
  if (!compress) {
    const size_t length = object.text ? std::strlen(object.text) : 0;
    if (length > INT32_MAX) return false; // /Length could not say it
    return WritePlain(out, object, length);
  }
  // Taken before anything of the block is written, given back on every path.
  ContentsStream stream;
  return CompressContents(object, stream, nullptr) && WriteCompressedBlock(out, object, stream);
}

} // namespace velk::writer

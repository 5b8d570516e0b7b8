// pdf_writer.h - pieces shared by the file layout and the contents stream blocks.
#ifndef VELK_WRITER_PDF_WRITER_H
#define VELK_WRITER_PDF_WRITER_H

#include "base/piece_builder.h"
#include "document/document.h"
#include "flate/zlib_stream.h"
#include "writer/output_stream.h"

namespace velk::writer {

inline bool PutPiece(OutputStream &out, const PieceBuilder &piece) {
  return out.Put(piece.Data(), piece.Length());
}

// The size of the work area that the encoder is given for a text of n bytes: larger
// than any zlib stream that the encoder can make of n bytes, so that it never runs out
// of room (it would report that on standard error). Why it holds:
// - No block takes more than 9 bits per input byte plus 27 bits. Fixed codes take at
//   most 9 bits per byte (a literal 8 or 9; a match at most 31 bits, and at most 25 when
//   it is 3 bytes long), the end code 7 and the block header 3. A dynamic block is
//   chosen only when it is shorter than the fixed one; a stored block only when its
//   length fields and bytes take no more whole bytes than the fixed block, and its
//   header and padding add at most 10 bits to those. A block whose start has left the
//   window cannot be stored, but then goes out with fixed or dynamic codes, within the
//   same limit.
// - Every block but the last ends after 4,096 symbols or more, each at least one byte,
//   so there are at most n / 4,096 + 1 blocks; the final padding adds at most 7 bits.
// So the DEFLATE data takes at most (9 n + 27 (n / 4,096 + 1) + 7) / 8 bytes, and with
// the 6 bytes of framing the stream is below n + n / 8 + n / 1,024 + 16.
constexpr uint32_t CompressionAreaSize(uint32_t n) {
  return n + n / 8 + n / 1024 + 16;
}
// Texts longer than INT32_MAX bytes are never compressed (/Length could not say them),
// and the area of the longest one still fits the encoder's 32-bit sizes.
static_assert(uint64_t{INT32_MAX} + INT32_MAX / 8 + INT32_MAX / 1024 + 16 <= UINT32_MAX);

// Writes the block of a contents object: a Flate stream when compress is set and the
// text's stream fits its buffer, else the text as a plain stream. False on failure.
// (CompressContents, then WriteCompressedBlock, when compress is set.)
bool WriteContentsBlock(OutputStream &out, const document::DocObject &object, bool compress);

// The zlib stream of a contents text, made before its block is written: in a heap block
// when the block uses it, or no block (null data) when the text is to be written plain.
struct ContentsStream {
  uint8_t *data = nullptr;
  int32_t length = 0;
};

// Compresses the text of a contents object into stream, with the given encoder record (a
// worker's own), or with the record of the calling thread's exported call when record is
// null. False, with nothing held, when memory ran out or the text is too long for a block.
bool CompressContents(const document::DocObject &object, ContentsStream &stream,
                      flate::EncoderState *record);
// Writes the block of a contents object to be compressed from its stream, and releases
// the stream (this thread's block). False on failure.
bool WriteCompressedBlock(OutputStream &out, const document::DocObject &object,
                          ContentsStream &stream);

} // namespace velk::writer

#endif

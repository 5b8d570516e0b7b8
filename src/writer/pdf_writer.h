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
// worker's own), or with a record leased for this compression when record is null. False, with
// nothing held, when memory ran out or the text is too long for a block.
bool CompressContents(const document::DocObject &object, ContentsStream &stream,
                      flate::EncoderState *record);
// Writes the block of a contents object to be compressed from its stream, and releases
// the stream (this thread's block). False on failure.
bool WriteCompressedBlock(OutputStream &out, const document::DocObject &object,
                          ContentsStream &stream);

} // namespace velk::writer

#endif

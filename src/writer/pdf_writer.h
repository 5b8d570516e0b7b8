// pdf_writer.h - pieces shared by the file layout and the contents stream blocks.
#ifndef VELK_WRITER_PDF_WRITER_H
#define VELK_WRITER_PDF_WRITER_H

#include "document/document.h"
#include "document/piece_builder.h"
#include "writer/output_stream.h"

namespace velk::writer {

inline bool PutPiece(OutputStream &out, const document::PieceBuilder &piece) {
  return out.Put(piece.Data(), piece.Length());
}

// Writes the block of a contents object: a Flate stream when compress is set and the
// text's stream fits its buffer, else the text as a plain stream. False on failure.
bool WriteContentsBlock(OutputStream &out, const document::DocObject &object, bool compress);

} // namespace velk::writer

#endif

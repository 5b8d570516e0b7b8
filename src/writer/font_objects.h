// font_objects.h - the blocks of an added font's objects, and the fonts that a page names.
#ifndef VELK_WRITER_FONT_OBJECTS_H
#define VELK_WRITER_FONT_OBJECTS_H

#include "document/fonts.h"
#include "writer/output_stream.h"

namespace velk::writer {

class ContentsPrefetch;

// Writes the block of one part of an added font; while one of its streams is compressed, the
// workers of the write's prefetch reach further ahead. False on failure.
bool WriteFontPart(OutputStream &out, const document::Document &doc,
                   const document::AddedFont &font, document::FontPart part, int32_t number,
                   ContentsPrefetch &prefetch);

// Whether an added font goes into the file as an OpenType font file (a CFF font that is
// not CID-keyed), which PDF 1.6 brought.
bool HasOpenTypeFontFile(const document::Extension &ext);

// Writes " /FN n 0 R" for each added font in the mask of a page's fonts.
bool PutPageFonts(OutputStream &out, const document::Extension &ext, uint64_t fontsUsed);

} // namespace velk::writer

#endif

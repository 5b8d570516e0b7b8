// pdf_structure.h - checks a written PDF against the document it came from, as a reader
// that knows the file layout would: the header, one block per object at the offset its
// cross-reference entry names, the blocks' bodies, the trailer and startxref.
//
// Free of the test framework, so that the fuzzers and their replay runner use it too.
#ifndef VELK_TESTS_PDF_STRUCTURE_H
#define VELK_TESTS_PDF_STRUCTURE_H

#include "velk.h"

#include <string>

namespace velk::test {

// Checks pdf, the bytes of a file that VELK_WriteFile wrote, against the chain that
// starts at first (the document's firstObject, unchanged since the write):
// - the header "%PDF-1.4\n\n", "startxref" naming where "xref 0 K\n" begins, with K the
//   object count + 1, the free entry, the trailer with /Size, /Root and /Info naming the
//   first catalog and information objects, and the end marker;
// - for every object of a kind 1 to 8: its in-use entry and its fileOffset both point at
//   "N 0 obj\n", and its block runs up to the next block (or the table) and holds the
//   body its kind gives; a contents stream is plain (its data is the object's text) or,
//   when compressed is true, may also be a Flate stream that zlib inflates to the text;
// - for every object of another kind: no block, its entry naming where the next block or
//   the table begins.
// With an oracle, a compressed file's contents blocks must also be what it says: the
// exact Flate stream it returns for the text, or a plain block where it returns "" (the
// text's stream does not fit the writer's buffer).
// Returns "" when all holds, else a description of the first thing that does not.
using StreamOracle = std::string (*)(const std::string &text);
std::string CheckPdfStructure(const std::string &pdf, const VELK_DocObject *first, bool compressed,
                              StreamOracle oracle = nullptr);

// An oracle from the library's own encoder (tested on its own against zlib): the stream
// that CompressToZlib makes of the text, or "" when it is longer than the text + 10 bytes
// that the writer gives it.
std::string EncoderStream(const std::string &text);

} // namespace velk::test

#endif

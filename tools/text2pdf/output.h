// output.h - writing the finished document to OUTPUT
#ifndef TEXT2PDF_OUTPUT_H
#define TEXT2PDF_OUTPUT_H

#include "velk.hpp"

namespace text2pdf {

// The largest PDF file the library writes: its cross-reference offsets have ten digits but
// stay within 31 bits.
constexpr long kPdfFileLimit = 2147483647L;

// Checks, before anything is opened, that standard output is open when OUTPUT is "-"
// (once files are opened, a closed one's descriptor would be theirs). Returns 0, or the
// exit status after saying what is wrong.
int CheckOutput(const char *output);

// Says that OUTPUT ("-": standard output) cannot take a document past kPdfFileLimit.
void ComplainFileLimit(const char *output);

// Removes a temporary file being written if a signal stops the program; a closed pipe
// shows as EPIPE on the write instead of a signal, except where the document goes
// straight into the pipe.
void CatchSignals();

// Writes the document to OUTPUT ("-": standard output). A regular file (or a new one) is
// written beside it as a temporary file, which is then renamed over it: OUTPUT is either
// the old file or the whole new one. A pipe, FIFO, terminal or device is written directly.
// Standard output that is a regular file gets a copy of a temporary file in TMPDIR.
// Returns 0, or the exit status after saying what failed.
int WriteOutput(velk::Document &doc, const char *output);

} // namespace text2pdf

#endif

/* output.h - writing the finished document to OUTPUT */
#ifndef TEXT2PDF_OUTPUT_H
#define TEXT2PDF_OUTPUT_H

#include "velk.h"

/* Removes a temporary file being written if a signal stops the program; a closed pipe
 * shows as EPIPE on the write instead of a signal. */
void catch_signals(void);

/* Writes the document to OUTPUT ("-": standard output). A regular file (or a new one) is
 * written beside it as a temporary file, which is then renamed over it: OUTPUT is either
 * the old file or the whole new one. Returns 0, or the exit status after saying what
 * failed. */
int write_output(VELK_Document *doc, const char *output);

#endif

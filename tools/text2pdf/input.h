/* input.h - reading an input whole */
#ifndef TEXT2PDF_INPUT_H
#define TEXT2PDF_INPUT_H

#include <stddef.h>

/* Reads the whole input (NULL or "-": standard input) into a heap block (*data, *size).
 * Returns 0, or the exit status after saying what failed. */
int read_input(const char *input, unsigned char **data, size_t *size);

#endif

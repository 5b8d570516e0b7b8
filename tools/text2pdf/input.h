/* input.h - the inputs: checked before anything is read, then read one at a time */
#ifndef TEXT2PDF_INPUT_H
#define TEXT2PDF_INPUT_H

#include <stddef.h>
#include <time.h>

/* Checks every input before any is read, so that the command fails before building
 * anything: each must open and be no folder, and none may be the file that OUTPUT
 * ("-": standard output) names, also through a link. times[k] gets input k's
 * modification time (the current time for standard input). Returns 0, or the exit status
 * after saying what failed. */
int check_inputs(const char *const *inputs, int count, const char *output, time_t *times);

/* Reads the whole input ("-": standard input) into a heap block (*data, *size). Returns
 * 0, or the exit status after saying what failed. */
int read_input(const char *input, unsigned char **data, size_t *size);

#endif

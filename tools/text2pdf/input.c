/* input.c - reading an input whole */
#include "input.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "messages.h"

int read_input(const char *input, unsigned char **data, size_t *size) {
  int use_stdin = input == NULL || strcmp(input, "-") == 0;
  FILE *in = use_stdin ? stdin : fopen(input, "rb");
  unsigned char *buffer = NULL;
  size_t capacity = 0, length = 0;
  int failure = 0;
  if (in == NULL) {
    complain("cannot open %s: %s", input, strerror(errno));
    return EXIT_FAILED;
  }
  for (;;) {
    size_t got;
    if (capacity - length < 65536) {
      size_t grown = capacity < 65536 ? 131072 : capacity * 2;
      unsigned char *bigger = grown > capacity ? realloc(buffer, grown) : NULL;
      if (bigger == NULL) {
        failure = ENOMEM;
        break;
      }
      buffer = bigger;
      capacity = grown;
    }
    got = fread(buffer + length, 1, capacity - length, in);
    length += got;
    if (got == 0) {
      if (ferror(in)) failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (!use_stdin) fclose(in);
  if (failure != 0) {
    complain("cannot read %s: %s", input_name(input), strerror(failure));
    free(buffer);
    return EXIT_FAILED;
  }
  *data = buffer;
  *size = length;
  return 0;
}

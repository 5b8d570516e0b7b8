/* messages.c - what velk-text2pdf says on standard error */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Callers pass no newline, since it is added here; their strerror(errno) argument is evaluated
   before any output could change errno. */
void complain(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs(PROGRAM ": ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

const char *input_name(const char *input) {
  return input == NULL || strcmp(input, "-") == 0 ? "standard input" : input;
}

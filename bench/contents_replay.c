/* contents_replay.c - the library's share of a velk-text2pdf run: makes a document of the
 * same pages through the library alone, each page's contents text appended as it is, and
 * writes it, so that its peak resident size is what the library holds for those pages.
 *
 *   contents_replay CONTENTS OUT.pdf
 *
 * CONTENTS: the pages' contents texts one after another, each ended by a NUL byte (they
 * hold none), read one page at a time. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>

#include "velk.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: contents_replay CONTENTS OUT.pdf\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  VELK_Document *doc = VELK_Init();
  if (in == NULL || doc == NULL) {
    perror(argv[1]);
    return 1;
  }
  char *text = NULL;
  size_t size = 0;
  long pages = 0;
  while (getdelim(&text, &size, '\0', in) > 0) {
    if (VELK_StartPage(doc) == NULL || VELK_AppendData(doc, text) < 0) {
      fprintf(stderr, "contents_replay: the library failed on page %ld\n", pages + 1);
      return 1;
    }
    pages++;
  }
  free(text);
  fclose(in);
  const int32_t written = VELK_WriteFile(doc, argv[2]);
  VELK_Done(doc);
  if (written < 0) {
    fprintf(stderr, "contents_replay: could not write %s (%d)\n", argv[2], (int)written);
    return 1;
  }
  printf("%ld\n", pages);
  return 0;
}

/* hello.c - a program built against an installed VELK, as a user builds one: it includes
 * <velk.h> from the installed header folder and links the installed shared library.
 * Writes one page to the path given and prints the library version it was built with. */
#include <stdio.h>
#include <string.h>

#include <velk.h>

int main(int argc, char **argv) {
  const char *line = "Hello from an installed VELK";
  VELK_Document *doc;
  int result;
  if (argc != 2) {
    fprintf(stderr, "usage: hello OUTPUT.pdf\n");
    return 2;
  }
  doc = VELK_Init();
  if (doc == NULL || VELK_StartPage(doc) == NULL ||
      VELK_EmitText(doc, line, (uint32_t)strlen(line)) != VELK_OK || VELK_EndPage(doc) != VELK_OK) {
    fprintf(stderr, "hello: cannot build the document\n");
    VELK_Done(doc);
    return 1;
  }
  result = VELK_WriteFile(doc, argv[1]);
  VELK_Done(doc);
  if (result != VELK_OK) {
    fprintf(stderr, "hello: cannot write %s\n", argv[1]);
    return 1;
  }
  printf("velk %s\n", VELK_VERSION_STRING);
  return 0;
}

/* c_api_test.c - the library used from C99, built -pedantic against the shared library:
 * the header compiles as C, the functions link undecorated, and the records that callers
 * receive can be read through the declared fields. */
#include <stdio.h>
#include <string.h>

#include "velk.h"

/* Takes the C interface through two documents, the first for the basic calls and the second for
   page sizes and fonts, checking results, error codes and record fields. The checks add to one
   shared failure count, which decides the exit status. Their order matters, since each call meets
   the page and mode that earlier calls left. */
static int failures = 0;

/* Counts a failure and goes on, so one run can report several. The do/while wrapper makes the
   expansion a single statement that takes a semicolon, also before an else. */
#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                     \
      failures++;                                                                                  \
    }                                                                                              \
  } while (0)

int main(int argc, char **argv) {
  char path[4096];
  VELK_Document *doc;
  VELK_DocObject *contents, *info;
  const char *hello = "Hello";

  snprintf(path, sizeof path, "%s/c_api_test.pdf", argc > 1 ? argv[1] : ".");
  doc = VELK_Init();
  CHECK(doc != NULL);
  /* CHECK only counts, so this return is what keeps a null document out of the calls below. */
  if (doc == NULL) return 1;
  CHECK(VELK_AppendData(doc, "x") == VELK_ERR_NO_PAGE);
  contents = VELK_StartPage(doc);
  CHECK(contents != NULL && contents->kind == OBJ_CONTENTS && contents->number == 8);
  CHECK(contents->paletteIndex == -1 && contents->column == 0 && contents->text == NULL);
  CHECK(VELK_EmitText(doc, hello, (uint32_t)strlen(hello)) == VELK_OK);
  CHECK(contents->text != NULL &&
        strcmp(contents->text, "BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\n(Hello) Tj\n") == 0);
  /* The five bytes of Hello take the column from 0 to 5. */
  CHECK(contents->column == 5);
  CHECK(VELK_EmitLineTo(doc, 1, 2) == VELK_OK);
  CHECK(VELK_EmitText(doc, hello, 1) == VELK_ERR_HANDLE); /* not while drawing paths */
  CHECK(VELK_Compress(doc, 0) == VELK_ERR_MODE);
  CHECK(VELK_EmitTextBox(doc, 10, 20, "") == VELK_ERR_BOX_EMPTY);
  /* A text box is accepted although the line above left the page in path mode, where plain text
     was refused. */
  CHECK(VELK_EmitTextBox(doc, 10, 20, "box") == VELK_OK);
  info = VELK_FindObject(VELK_FindObject(contents, OBJ_CONTENTS), OBJ_INFO);
  CHECK(info == NULL);
  CHECK(VELK_WriteFile(doc, path) == VELK_OK);
  CHECK(VELK_WriteFile(NULL, path) == VELK_ERR_HANDLE);
  VELK_Done(doc);
  /* Passes by returning: a null document must be accepted here. */
  VELK_Done(NULL);

  /* The calls beyond the base interface, from C. */
  snprintf(path, sizeof path, "%s/c_api_test_extension.pdf", argc > 1 ? argv[1] : ".");
  doc = VELK_Init();
  CHECK(doc != NULL);
  if (doc == NULL) return 1;
  CHECK(VELK_SetPageSize(doc, 612.0, 792.0) == VELK_ERR_NO_PAGE);
  CHECK(VELK_SetDocumentPageSize(doc, 595.28, 841.89) == VELK_OK);
  CHECK(VELK_StartPage(doc) != NULL);
  CHECK(VELK_SetPageSize(doc, 792.0, 612.0) == VELK_OK);
  CHECK(VELK_SetPageSize(doc, 0.0, 612.0) == VELK_ERR_RANGE);
  CHECK(VELK_SetPageSize(NULL, 792.0, 612.0) == VELK_ERR_HANDLE);
  CHECK(VELK_AddFont(doc, hello, strlen(hello)) == VELK_ERR_FONT);
  /* The rejected font above received no number, so 2 names no font, and the glyph call after it
     has no embedded font selected. */
  CHECK(VELK_SelectFont(doc, 2, 12.0) == VELK_ERR_FONT_NUMBER);
  CHECK(VELK_EmitGlyphs(doc, 10.0, 10.0, NULL, 0, "") == VELK_ERR_FONT_NUMBER);
  CHECK(VELK_WriteFile(doc, path) == VELK_OK);
  VELK_Done(doc);
  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

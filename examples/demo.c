/* demo.c - a small example of the library: one page with text, a rotated text box,
 * colours and a few shapes, written to the path given on the command line. */
#include <stdio.h>
#include <string.h>

#include "velk.h"

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "demo.pdf";
  static const char *const lines[] = {
      "VELK writes PDF 1.4 files from C.",
      "Text is set in Courier, escaped (like these parentheses) and wrapped after 80 columns.",
      "\tTabs stop at every fourth column.",
  };
  VELK_Document *doc = VELK_Init();
  if (doc == NULL) {
    fprintf(stderr, "demo: out of memory\n");
    return 1;
  }
  VELK_StartPage(doc);
  VELK_SetFont(doc, 1, 10);
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; i++) {
    VELK_EmitText(doc, lines[i], (uint32_t)strlen(lines[i]));
    VELK_NewLine(doc);
  }
  VELK_EndPage(doc);

  VELK_EmitColor(doc, 4);
  VELK_SetFontAngle(doc, 30);
  VELK_EmitTextBox(doc, 100, 400, "A text box turned by 30 degrees");

  VELK_EmitStrokeColorRGB(doc, 0, 102, 204);
  VELK_EmitLineWidth(doc, 2);
  VELK_EmitRect(doc, 50, 500, 200, 100);
  VELK_EmitCircle(doc, 400, 550, 60);
  VELK_EmitMoveTo(doc, 50, 480);
  VELK_EmitLineTo(doc, 544, 480);
  VELK_EmitLineEnd(doc);
  VELK_EmitMoveTo(doc, 50, 300);
  VELK_EmitCurveTo(doc, 150, 400, 350, 200, 544, 300);

  int result = VELK_WriteFile(doc, path);
  VELK_Done(doc);
  if (result != VELK_OK) {
    fprintf(stderr, "demo: cannot write %s\n", path);
    return 1;
  }
  printf("wrote %s\n", path);
  return 0;
}

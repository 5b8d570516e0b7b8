/* greek_japanese_page.c - the README's example of embedded fonts: a page of Greek and
 * Japanese text. HarfBuzz, the caller's choice here, makes a subset of each font with
 * the glyphs that the text needs and gives the glyph numbers of the text; VELK embeds the
 * subsets and shows the glyphs. Writes greek_japanese.pdf in the folder it is given. */
#include <hb-subset.h>
#include <hb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velk.h"

/* Adds a subset of face `index` of a font file, with the glyphs of `text`, to doc. */
static int32_t add_subset(VELK_Document *doc, const char *path, unsigned index, const char *text,
                          hb_face_t **subset) {
  hb_blob_t *blob = hb_blob_create_from_file(path);
  hb_face_t *face = hb_face_create(blob, index);
  hb_subset_input_t *input = hb_subset_input_create_or_fail();
  hb_buffer_t *buffer = hb_buffer_create();
  unsigned n, i;
  hb_glyph_info_t *info;
  hb_blob_t *bytes;
  const char *data;
  unsigned length;
  int32_t number;

  hb_buffer_add_utf8(buffer, text, -1, 0, -1);
  info = hb_buffer_get_glyph_infos(buffer, &n);
  for (i = 0; i < n; ++i) hb_set_add(hb_subset_input_unicode_set(input), info[i].codepoint);
  *subset = hb_subset_or_fail(face, input);
  bytes = hb_face_reference_blob(*subset);
  data = hb_blob_get_data(bytes, &length);
  number = VELK_AddFont(doc, data, length); /* the library keeps a copy */
  hb_blob_destroy(bytes);
  hb_buffer_destroy(buffer);
  hb_subset_input_destroy(input);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return number;
}

/* Shapes a line of text with the subset and shows it at (x, y). */
static int32_t show(VELK_Document *doc, hb_face_t *subset, double x, double y, const char *text) {
  hb_font_t *font = hb_font_create(subset);
  hb_buffer_t *buffer = hb_buffer_create();
  unsigned n, i;
  hb_glyph_info_t *info;
  uint16_t glyphs[256];
  int32_t result;

  hb_buffer_add_utf8(buffer, text, -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, NULL, 0);
  info = hb_buffer_get_glyph_infos(buffer, &n);
  for (i = 0; i < n && i < 256; ++i) glyphs[i] = (uint16_t)info[i].codepoint;
  result = VELK_EmitGlyphs(doc, x, y, glyphs, i, text);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return result;
}

int main(int argc, char **argv) {
  const char *greek = "Καλημέρα κόσμε";
  const char *japanese = "こんにちは、世界";
  char path[4096];
  hb_face_t *latin, *cjk;
  VELK_Document *doc = VELK_Init();
  int32_t f1, f2;
  int ok;

  snprintf(path, sizeof path, "%s/greek_japanese.pdf", argc > 1 ? argv[1] : ".");
  VELK_SetDocumentPageSize(doc, 595.28, 841.89); /* A4 */
  f1 = add_subset(doc, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, greek, &latin);
  f2 = add_subset(doc, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, japanese, &cjk);
  VELK_StartPage(doc);
  ok = f1 > 0 && f2 > 0;
  ok = ok && VELK_SelectFont(doc, f1, 24) == VELK_OK && show(doc, latin, 72, 760, greek) == VELK_OK;
  ok =
      ok && VELK_SelectFont(doc, f2, 24) == VELK_OK && show(doc, cjk, 72, 720, japanese) == VELK_OK;
  ok = ok && VELK_WriteFile(doc, path) == VELK_OK;
  VELK_Done(doc);
  hb_face_destroy(latin);
  hb_face_destroy(cjk);
  printf("%s %s\n", ok ? "wrote" : "failed to write", path);
  return ok ? 0 : 1;
}

/* render.c - laid-out pages drawn through the library
 *
 * The library sets each line 12 points below the one before and never starts a page by
 * itself; the layout says which lines go on which page. A page line never holds more
 * than 80 cells, so the library's own wrap never comes into play, and it holds no tabs.
 */
#include "render.h"

/* Draws page p of the layout on a page of its own. An empty line only moves down. */
static int render_page(VELK_Document *doc, const struct render_settings *settings,
                       const struct t2p_layout *layout, size_t p) {
  size_t i;
  if (VELK_StartPage(doc) == NULL) return -1;
  if (VELK_SetFont(doc, 1, settings->font_size) != VELK_OK) return -1;
  for (i = layout->pages[p]; i < layout->pages[p + 1]; i++) {
    const struct t2p_line *line = &layout->lines[i];
    if (i > layout->pages[p] && VELK_NewLine(doc) != VELK_OK) return -1;
    if (line->length > 0 && VELK_EmitText(doc, (const char *)layout->text + line->start,
                                          (uint32_t)line->length) != VELK_OK)
      return -1;
  }
  return VELK_EndPage(doc) == VELK_OK ? 0 : -1;
}

int render_layout(VELK_Document *doc, const struct render_settings *settings,
                  const struct t2p_layout *layout) {
  size_t p;
  for (p = 0; p < layout->page_count; p++) {
    if (render_page(doc, settings, layout, p) < 0) return -1;
  }
  return 0;
}

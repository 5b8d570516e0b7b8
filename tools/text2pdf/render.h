/* render.h - laid-out pages drawn through the library */
#ifndef TEXT2PDF_RENDER_H
#define TEXT2PDF_RENDER_H

#include <stddef.h>

#include "header.h"
#include "pipeline.h"
#include "velk.h"

/* The text area of a page: the first baseline at y = 748, the left edge at x = 50, 480
 * points wide, the last baseline no lower than y = 40. At font size S a Courier cell is
 * 0.6 S wide and lines are 1.2 S apart, so it holds floor(480 / (0.6 S)) columns and
 * floor(708 / (1.2 S)) + 1 lines: 80 x 60 at size 10. */
#define TEXT_AREA_COLUMNS(size) (800 / (size))
#define TEXT_AREA_LINES(size) (590 / (size) + 1)

/* How pages are drawn. */
struct render_settings {
  int font_size;                    /* points, 1 to 72 */
  const struct page_header *header; /* NULL: no header line */
  size_t *contents_bytes;           /* NULL, or where the pages' contents sizes add up */
};

/* Adds page p of the layout to the document as a page of its own, started and ended:
 * its header (page p + 1 of the layout's pages), its lines from the first baseline down,
 * bold runs, then underlines. Returns 0, or -1
 * when the library ran out of memory. */
int render_page(VELK_Document *doc, const struct render_settings *settings,
                const struct t2p_layout *layout, size_t p);

/* Adds all the pages of one laid-out input, in order. Returns 0, or -1. */
int render_layout(VELK_Document *doc, const struct render_settings *settings,
                  const struct t2p_layout *layout);

#endif

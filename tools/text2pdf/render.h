/* render.h - laid-out pages drawn through the library */
#ifndef TEXT2PDF_RENDER_H
#define TEXT2PDF_RENDER_H

#include "pipeline.h"
#include "velk.h"

/* How pages are drawn. */
struct render_settings {
  int font_size; /* points */
};

/* Adds the pages of one laid-out input to the document, each page complete (started and
 * ended). Returns 0, or -1 when the library ran out of memory. */
int render_layout(VELK_Document *doc, const struct render_settings *settings,
                  const struct t2p_layout *layout);

#endif

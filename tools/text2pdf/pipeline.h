/* pipeline.h - the text of one input laid out as pages of lines
 *
 * The pipeline takes the bytes of one input and turns them into the lines of the pages
 * that show it: it decodes the bytes into Windows-1252 codes (the font's encoding), one
 * code per column, and cuts the text into page lines and pages. It knows nothing of the
 * library, files or messages, so tests and a fuzz target can drive it directly.
 *
 * Everything an input gives is laid out before anything is drawn: the number of pages of
 * an input is known before its first page is made.
 */
#ifndef TEXT2PDF_PIPELINE_H
#define TEXT2PDF_PIPELINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How one input is laid out. */
struct t2p_settings {
  int columns;  /* cells (columns) to a page line, at least 1 */
  int lines;    /* lines to a page, at least 1 */
  int tab_size; /* a tab moves on to the next multiple of this, at least 1 */
  int raw;      /* nonzero: each byte is a Windows-1252 code already; else UTF-8 */
};

/* Attributes of a cell. */
#define T2P_BOLD 1u
#define T2P_UNDERLINE 2u

/* One line of a page: cells text[start] to text[start + length - 1] of the layout. */
struct t2p_line {
  size_t start;
  size_t length; /* at most the settings' columns */
};

/* The pages of one input. The lines of page p are lines[pages[p]] up to, not including,
 * lines[pages[p + 1]]; a page may have no lines (a form feed right after another). */
struct t2p_layout {
  unsigned char *text;       /* one Windows-1252 code per cell; no line ends, no tabs */
  unsigned char *attributes; /* T2P_ bits per cell, beside text; NULL when no cell has any */
  size_t cells;              /* cells used in text (and attributes) */
  struct t2p_line *lines;
  size_t line_count;
  size_t *pages;     /* page_count + 1 entries: page p's first line; then line_count */
  size_t page_count; /* at least 1: even an empty input makes one (empty) page */
  /* Room allocated behind the pointers above; the pipeline's own bookkeeping. */
  size_t text_room, line_room, page_room;
};

/* Makes an empty layout that t2p_free_layout may release. */
void t2p_init_layout(struct t2p_layout *layout);

/* Lays out the length bytes at text (no zero byte needed at the end) into *layout, which
 * must be empty (t2p_init_layout) or freed. Returns 0, or -1 when memory ran out; the
 * layout holds nothing then. */
int t2p_lay_out(const unsigned char *text, size_t length, const struct t2p_settings *settings,
                struct t2p_layout *layout);

/* Releases what the layout holds and leaves it empty. */
void t2p_free_layout(struct t2p_layout *layout);

#ifdef __cplusplus
}
#endif

#endif

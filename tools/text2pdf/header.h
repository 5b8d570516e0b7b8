/* header.h - the header line at the top of every page */
#ifndef TEXT2PDF_HEADER_H
#define TEXT2PDF_HEADER_H

#include <stddef.h>
#include <time.h>

#include "velk.h"

/* What the headers of one input show, ready to draw: its name in Windows-1252 codes, at
 * most HEADER_NAME_CELLS of them, and its time as "YYYY-MM-DD HH:MM". */
#define HEADER_NAME_CELLS 31
struct page_header {
  unsigned char name[HEADER_NAME_CELLS];
  size_t name_length;
  char time[17];
};

/* Fills *header for an input shown by name (a file name or --title text, read as UTF-8;
 * one too long to fit before the time keeps its end, after "..."), at time when (in UTC
 * when utc is nonzero, else in local time). Returns 0, or -1 when memory ran out. */
int make_header(struct page_header *header, const char *name, time_t when, int utc);

/* Appends the header of page `page` of `pages` (counting from 1) to the current page, as
 * a text object of its own in Courier 10 on the baseline y = 790: the name at the left
 * edge of the text area (x = 50), the time centred on it, "Page N of M" ending at its
 * right edge (x = 530). Returns 0, or -1 when the library ran out of memory. */
int draw_header(VELK_Document *doc, const struct page_header *header, size_t page, size_t pages);

#endif

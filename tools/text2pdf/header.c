/* header.c - the header line at the top of every page
 *
 * The header is a text object of its own, appended through VELK_AppendData before the
 * page's text, so that it has its own font size and places whatever size the text is. Its
 * three parts sit on the grid of 6-point cells that starts at x = 50: the name from cell
 * 0, the time in cells 32 to 47 (the middle of 80), "Page N of M" up to cell 79. */
#define _XOPEN_SOURCE 700 /* POSIX 2008: localtime_r, gmtime_r */

#include "header.h"

#include <stdio.h>
#include <string.h>

#include "pipeline.h"

#define HEADER_CELLS 80     /* cells of 6 points from x = 50 to x = 530 */
#define HEADER_TIME_CELL 32 /* (80 - 16) / 2 */

int make_header(struct page_header *header, const char *name, time_t when, int utc) {
  struct t2p_settings settings;
  struct t2p_layout layout;
  struct tm parts;
  size_t cells, skip;
  memset(&settings, 0, sizeof settings);
  settings.columns = 1 << 20;
  settings.lines = 1 << 20;
  settings.tab_size = 1;
  /* The name's characters as the text's are: stand-ins, '?' for what has none. */
  if (t2p_lay_out((const unsigned char *)name, strlen(name), &settings, &layout) < 0) return -1;
  cells = layout.cells;
  skip = 0;
  header->name_length = 0;
  if (cells > HEADER_NAME_CELLS) {
    memcpy(header->name, "...", 3);
    header->name_length = 3;
    skip = cells - (HEADER_NAME_CELLS - 3);
  }
  memcpy(header->name + header->name_length, layout.text + skip, cells - skip);
  header->name_length += cells - skip;
  t2p_free_layout(&layout);

  if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == NULL ||
      strftime(header->time, sizeof header->time, "%Y-%m-%d %H:%M", &parts) != 16) {
    memset(header->time, '?', 16); /* a time past what the calendar can show */
    header->time[16] = '\0';
  }
  return 0;
}

/* Appends "(codes) Tj\n" to out at *used, escaping what a PDF string needs escaped. */
static void put_string(char *out, size_t *used, const unsigned char *codes, size_t n) {
  size_t i, u = *used;
  out[u++] = '(';
  for (i = 0; i < n; i++) {
    unsigned char c = codes[i];
    if (c == '(' || c == ')' || c == '\\') {
      out[u++] = '\\';
      out[u++] = (char)c;
    } else if (c < 0x20 || c == 0x7F) {
      u += (size_t)sprintf(out + u, "\\%03o", c);
    } else {
      out[u++] = (char)c;
    }
  }
  memcpy(out + u, ") Tj\n", 5);
  *used = u + 5;
}

int draw_header(VELK_Document *doc, const struct page_header *header, size_t page, size_t pages) {
  /* At most 4 bytes a name cell (an octal escape), the time, and a page text of at most
   * 2 * 20 digits, with the operators around them. */
  char out[HEADER_NAME_CELLS * 4 + 256];
  char count[64];
  size_t used = 0;
  int n = snprintf(count, sizeof count, "Page %zu of %zu", page, pages);
  used += (size_t)sprintf(out, "BT\n/F1 10 Tf\n1 0 0 1 50 790 Tm\n");
  put_string(out, &used, header->name, header->name_length);
  used += (size_t)sprintf(out + used, "1 0 0 1 %d 790 Tm\n", 50 + 6 * HEADER_TIME_CELL);
  put_string(out, &used, (const unsigned char *)header->time, 16);
  used += (size_t)sprintf(out + used, "1 0 0 1 %d 790 Tm\n", 50 + 6 * (HEADER_CELLS - n));
  put_string(out, &used, (const unsigned char *)count, (size_t)n);
  memcpy(out + used, "ET\n", 4);
  return VELK_AppendData(doc, out) == VELK_OK ? 0 : -1;
}

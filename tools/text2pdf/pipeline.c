/* pipeline.c - the text of one input laid out as pages of lines
 *
 * One pass over the bytes. Each input line (ended by LF, CR LF or CR) is built as a run
 * of cells at the end of the layout's text, one Windows-1252 code per column; a tab is
 * expanded there into the spaces it stands for. Once the line is complete it is cut into
 * page lines of at most the settings' columns, which point into that run, and those go on
 * the pages in order. A form feed ends the line it interrupts and starts a new page.
 */
#include "pipeline.h"

#include <stdlib.h>
#include <string.h>

/* ---- UTF-8 to WinAnsi -------------------------------------------------------------- */

/* Windows-1252 codes 0x80 to 0x9F and the characters they stand for; 0: no character. */
static const uint16_t winansi_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, /* 80-87 */
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      /* 88-8F */
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90-97 */
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, /* 98-9F */
};

/* The Windows-1252 code of a character, or '?' when it has none. Codes 0x00 to 0x7F and
 * 0xA0 to 0xFF stand for the characters of the same number. */
static unsigned char winansi_code(uint32_t character) {
  int i;
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return (unsigned char)character;
  for (i = 0; i < 32; i++) {
    if (winansi_high[i] == character) return (unsigned char)(0x80 + i);
  }
  return '?';
}

/* The length of the well-formed UTF-8 sequence at p (at most avail bytes), with its
 * character in *character; 0 when the byte at p does not begin one. Overlong forms,
 * surrogates (U+D800 to U+DFFF) and values above U+10FFFF are not well formed. */
static size_t utf8_sequence(const unsigned char *p, size_t avail, uint32_t *character) {
  unsigned lead = p[0];
  unsigned low = 0x80, high = 0xBF; /* the range allowed for the second byte */
  size_t length, i;
  uint32_t c;
  if (lead < 0x80) {
    *character = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  /* below: overlong */
    if (lead == 0xED) high = 0x9F; /* above: surrogates */
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  /* below: overlong */
    if (lead == 0xF4) high = 0x8F; /* above: past U+10FFFF */
  } else {
    return 0; /* a continuation byte, C0, C1 or F5 to FF */
  }
  if (avail < length) return 0;
  for (i = 1; i < length; i++) {
    if (p[i] < low || p[i] > high) return 0;
    c = (c << 6) | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  *character = c;
  return length;
}

/* ---- building the layout ----------------------------------------------------------- */

struct builder {
  const struct t2p_settings *settings;
  struct t2p_layout *out;
  size_t line_start; /* the first cell of the input line being built */
  int page_lines;    /* lines on the current page so far */
  int break_pending; /* a form feed asked for a new page before the next line */
};

/* Grows a heap array to hold at least need entries of size bytes; 0, or -1. */
static int grow(void **array, size_t *room, size_t need, size_t size) {
  size_t bigger = *room < 1024 ? 1024 : *room;
  void *moved;
  while (bigger < need) {
    if (bigger > (size_t)-1 / 2 / size) return -1;
    bigger *= 2;
  }
  if (bigger > (size_t)-1 / size) return -1;
  moved = realloc(*array, bigger * size);
  if (moved == NULL) return -1;
  *array = moved;
  *room = bigger;
  return 0;
}

/* Makes room for n more cells. */
static int cell_room(struct builder *b, size_t n) {
  struct t2p_layout *l = b->out;
  if (l->text_room - l->cells >= n) return 0;
  return grow((void **)&l->text, &l->text_room, l->cells + n, 1);
}

static int put_cell(struct builder *b, unsigned char code) {
  struct t2p_layout *l = b->out;
  if (l->cells == l->text_room && cell_room(b, 1) < 0) return -1;
  l->text[l->cells++] = code;
  return 0;
}

static int new_page(struct builder *b) {
  struct t2p_layout *l = b->out;
  if (l->page_count + 2 > l->page_room &&
      grow((void **)&l->pages, &l->page_room, l->page_count + 2, sizeof *l->pages) < 0)
    return -1;
  l->pages[l->page_count++] = l->line_count;
  b->page_lines = 0;
  b->break_pending = 0;
  return 0;
}

/* Puts one page line on the current page, starting a new page first when the current one
 * is full or a form feed asked for one. */
static int put_line(struct builder *b, size_t start, size_t length) {
  struct t2p_layout *l = b->out;
  if ((b->break_pending || b->page_lines == b->settings->lines) && new_page(b) < 0) return -1;
  if (l->line_count == l->line_room &&
      grow((void **)&l->lines, &l->line_room, l->line_count + 1, sizeof *l->lines) < 0)
    return -1;
  l->lines[l->line_count].start = start;
  l->lines[l->line_count].length = length;
  l->line_count++;
  b->page_lines++;
  return 0;
}

/* Ends the input line being built: its cells become page lines of at most the settings'
 * columns each, an empty line one empty page line. */
static int end_line(struct builder *b) {
  size_t start = b->line_start, end = b->out->cells;
  size_t columns = (size_t)b->settings->columns;
  do {
    size_t length = end - start < columns ? end - start : columns;
    if (put_line(b, start, length) < 0) return -1;
    start += length;
  } while (start < end);
  b->line_start = end;
  return 0;
}

/* A form feed: the next line goes on a new page. When one is already asked for, the page
 * between is made now, empty; a form feed at the very end thus adds no page. */
static int form_feed(struct builder *b) {
  if (b->break_pending && new_page(b) < 0) return -1;
  b->break_pending = 1;
  return 0;
}

/* A tab: spaces up to the next multiple of the tab size in the input line. */
static int put_tab(struct builder *b) {
  size_t column = b->out->cells - b->line_start;
  size_t size = (size_t)b->settings->tab_size;
  size_t n = size - column % size;
  if (cell_room(b, n) < 0) return -1;
  memset(b->out->text + b->out->cells, ' ', n);
  b->out->cells += n;
  return 0;
}

static int build(struct builder *b, const unsigned char *text, size_t length) {
  size_t i = 0;
  int raw = b->settings->raw;
  if (new_page(b) < 0) return -1; /* even empty text makes one page */
  if (!raw && length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) i = 3;
  while (i < length) {
    unsigned char c = text[i];
    uint32_t character;
    size_t n;
    if (c >= 0x20 && c < 0x80) { /* the common case: printable ASCII */
      if (put_cell(b, c) < 0) return -1;
      i++;
      continue;
    }
    switch (c) {
    case '\n':
    case '\r':
      if (end_line(b) < 0) return -1;
      i += c == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1;
      continue;
    case '\f':
      if (b->out->cells > b->line_start && end_line(b) < 0) return -1;
      if (form_feed(b) < 0) return -1;
      i++;
      continue;
    case '\t':
      if (put_tab(b) < 0) return -1;
      i++;
      continue;
    default:
      break;
    }
    if (raw) {
      if (put_cell(b, c) < 0) return -1;
      i++;
      continue;
    }
    n = utf8_sequence(text + i, length - i, &character);
    if (n == 0) {
      if (put_cell(b, '?') < 0) return -1;
      i++;
    } else {
      if (put_cell(b, winansi_code(character)) < 0) return -1;
      i += n;
    }
  }
  /* A line end or form feed at the end of the text adds nothing. */
  if (b->out->cells > b->line_start && end_line(b) < 0) return -1;
  b->out->pages[b->out->page_count] = b->out->line_count;
  return 0;
}

void t2p_init_layout(struct t2p_layout *layout) {
  memset(layout, 0, sizeof *layout);
}

void t2p_free_layout(struct t2p_layout *layout) {
  free(layout->text);
  free(layout->attributes);
  free(layout->lines);
  free(layout->pages);
  t2p_init_layout(layout);
}

int t2p_lay_out(const unsigned char *text, size_t length, const struct t2p_settings *settings,
                struct t2p_layout *layout) {
  struct builder b;
  memset(&b, 0, sizeof b);
  b.settings = settings;
  b.out = layout;
  t2p_init_layout(layout);
  if (build(&b, text, length) < 0) {
    t2p_free_layout(layout);
    return -1;
  }
  return 0;
}

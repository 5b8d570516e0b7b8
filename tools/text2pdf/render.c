/* render.c - laid-out pages drawn through the library
 *
 * The layout says which lines go on which page; the library never starts a page by
 * itself. Its text object puts the first baseline at y = 748 and the next ones 12 points
 * apart, right for size 10; at any other size the leading is set to 1.2 times the size
 * (TL) once the page's text object is open. A line of at most 80 cells goes through
 * VELK_EmitText, whose own wrap after 80 columns thus never comes into play; a longer one
 * (small sizes) is escaped here and appended as it is. Bold runs are drawn filled and
 * stroked with a thin line (text render mode 2). Underlines are thin filled rectangles,
 * collected while the page's text is set and drawn after its text object.
 *
 * Numbers in the contents are formatted here from integers (thousandths of a point), so
 * that no locale can change them.
 */
#include "render.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LIBRARY_COLUMNS 80 /* the library wraps a text line after this many columns */
#define LIBRARY_LEADING 12 /* and its text object sets lines this far apart */
#define FIRST_BASELINE 748
#define LEFT_EDGE 50

/* Per font size S, in thousandths of S: a Courier cell's width, the line spacing, the
 * stroke of bold text, and where an underline lies below the baseline and how thick. */
#define CELL_WIDTH 600
#define LEADING 1200
#define BOLD_STROKE 40
#define UNDERLINE_BELOW 125
#define UNDERLINE_THICKNESS 50

/* One underline: a run of cells on a line of the page. */
struct underline {
  size_t line, column, length;
};

struct page_state {
  VELK_Document *doc;
  const struct render_settings *settings;
  char *run; /* an escaped run being assembled */
  size_t run_room;
  struct underline *underlines;
  size_t underline_count, underline_room;
  int bold_stroke_set; /* the bold stroke width has been set on this page */
};

/* Formats thousandths as a decimal number: "12", "14.4", "-0.125". */
static void format_milli(char *out, long milli) {
  const char *sign = milli < 0 ? "-" : "";
  long whole, fraction;
  if (milli < 0) milli = -milli;
  whole = milli / 1000;
  fraction = milli % 1000;
  if (fraction == 0) {
    sprintf(out, "%s%ld", sign, whole);
  } else if (fraction % 100 == 0) {
    sprintf(out, "%s%ld.%ld", sign, whole, fraction / 100);
  } else if (fraction % 10 == 0) {
    sprintf(out, "%s%ld.%02ld", sign, whole, fraction / 10);
  } else {
    sprintf(out, "%s%ld.%03ld", sign, whole, fraction);
  }
}

/* Appends text to the page; 0, or -1. */
static int append(struct page_state *s, const char *text) {
  return VELK_AppendData(s->doc, text) == VELK_OK ? 0 : -1;
}

/* Sets n cells as one run: through the library when the line fits its 80 columns
 * (long_line 0), else escaped here as the library would and appended. */
static int emit_run(struct page_state *s, const unsigned char *cells, size_t n, int long_line) {
  size_t i, at = 0;
  if (!long_line)
    return VELK_EmitText(s->doc, (const char *)cells, (uint32_t)n) == VELK_OK ? 0 : -1;
  if (2 * n + 8 > s->run_room) {
    size_t room = 2 * n + 8;
    char *bigger = realloc(s->run, room);
    if (bigger == NULL) return -1;
    s->run = bigger;
    s->run_room = room;
  }
  s->run[at++] = '(';
  for (i = 0; i < n; i++) {
    unsigned char c = cells[i];
    if (c == '(' || c == ')' || c == '\\') s->run[at++] = '\\';
    s->run[at++] = (char)c;
  }
  memcpy(s->run + at, ") Tj\n", 6);
  return append(s, s->run);
}

static int add_underline(struct page_state *s, size_t line, size_t column, size_t length) {
  if (s->underline_count == s->underline_room) {
    size_t room = s->underline_room < 64 ? 64 : s->underline_room * 2;
    struct underline *bigger = realloc(s->underlines, room * sizeof *bigger);
    if (bigger == NULL) return -1;
    s->underlines = bigger;
    s->underline_room = room;
  }
  s->underlines[s->underline_count].line = line;
  s->underlines[s->underline_count].column = column;
  s->underlines[s->underline_count].length = length;
  s->underline_count++;
  return 0;
}

/* Sets the cells of one line (number row on the page) as runs of equal attributes. */
static int render_line(struct page_state *s, const struct t2p_layout *layout,
                       const struct t2p_line *line, size_t row) {
  const unsigned char *cells = layout->text + line->start;
  const unsigned char *bits = layout->attributes != NULL ? layout->attributes + line->start : NULL;
  int long_line = line->length > LIBRARY_COLUMNS;
  size_t i = 0;
  if (bits == NULL) return line->length > 0 ? emit_run(s, cells, line->length, long_line) : 0;
  while (i < line->length) {
    size_t j = i + 1;
    unsigned char a = bits[i];
    while (j < line->length && bits[j] == a) j++;
    if ((a & T2P_BOLD) != 0) {
      if (!s->bold_stroke_set) {
        char width[32], op[48];
        format_milli(width, (long)BOLD_STROKE * s->settings->font_size);
        sprintf(op, "%s w\n", width);
        if (append(s, op) < 0) return -1;
        s->bold_stroke_set = 1;
      }
      if (append(s, "2 Tr\n") < 0) return -1;
    }
    if (emit_run(s, cells + i, j - i, long_line) < 0) return -1;
    if ((a & T2P_BOLD) != 0 && append(s, "0 Tr\n") < 0) return -1;
    if ((a & T2P_UNDERLINE) != 0 && add_underline(s, row, i, j - i) < 0) return -1;
    i = j;
  }
  return 0;
}

/* Draws the underlines collected on the page, after its text object. */
static int draw_underlines(struct page_state *s) {
  long size = s->settings->font_size;
  size_t i;
  if (s->underline_count == 0) return 0;
  for (i = 0; i < s->underline_count; i++) {
    const struct underline *u = &s->underlines[i];
    long baseline = FIRST_BASELINE * 1000L - (long)u->line * LEADING * size;
    char x[32], y[32], w[32], h[32], op[160];
    format_milli(x, LEFT_EDGE * 1000L + (long)u->column * CELL_WIDTH * size);
    format_milli(y, baseline - UNDERLINE_BELOW * size);
    format_milli(w, (long)u->length * CELL_WIDTH * size);
    format_milli(h, UNDERLINE_THICKNESS * size);
    sprintf(op, "%s %s %s %s re\n", x, y, w, h);
    if (append(s, op) < 0) return -1;
  }
  return append(s, "f\n");
}

static int render_page_body(struct page_state *s, const struct t2p_layout *layout, size_t p) {
  size_t first = layout->pages[p], end = layout->pages[p + 1], i;
  int size = s->settings->font_size;
  if (first < end && size * LEADING / 1000 != LIBRARY_LEADING) {
    /* Open the text object, then set the leading before the first line break. */
    char leading[32], op[48];
    if (VELK_EmitText(s->doc, "", 0) != VELK_OK) return -1;
    format_milli(leading, (long)LEADING * size);
    sprintf(op, "%s TL\n", leading);
    if (append(s, op) < 0) return -1;
  }
  for (i = first; i < end; i++) {
    if (i > first && VELK_NewLine(s->doc) != VELK_OK) return -1;
    if (render_line(s, layout, &layout->lines[i], i - first) < 0) return -1;
  }
  if (VELK_EndPage(s->doc) != VELK_OK) return -1;
  return draw_underlines(s);
}

int render_page(VELK_Document *doc, const struct render_settings *settings,
                const struct t2p_layout *layout, size_t p) {
  struct page_state s;
  VELK_DocObject *contents;
  int result;
  memset(&s, 0, sizeof s);
  s.doc = doc;
  s.settings = settings;
  contents = VELK_StartPage(doc);
  if (contents == NULL) return -1;
  if (settings->header != NULL && draw_header(doc, settings->header, p + 1, layout->page_count) < 0)
    return -1;
  if (VELK_SetFont(doc, 1, settings->font_size) != VELK_OK) return -1;
  result = render_page_body(&s, layout, p);
  free(s.run);
  free(s.underlines);
  if (result == 0 && settings->contents_bytes != NULL && contents->text != NULL)
    *settings->contents_bytes += strlen(contents->text);
  return result;
}

int render_layout(VELK_Document *doc, const struct render_settings *settings,
                  const struct t2p_layout *layout) {
  size_t p;
  for (p = 0; p < layout->page_count; p++) {
    if (render_page(doc, settings, layout, p) < 0) return -1;
  }
  return 0;
}

/* pipeline.c - the text of one input laid out as pages of lines
 *
 * One pass over the bytes. Each input line (ended by LF, CR LF or CR) is built as a run
 * of cells at the end of the layout's text, one Windows-1252 code per column, with a
 * cursor where the next code goes: at the end of the run, or on an earlier cell after a
 * backspace, which the next code then overstrikes. A tab is expanded there into the
 * spaces it stands for. Once the line is complete it is cut into page lines of at most
 * the settings' columns, which point into that run, and those go on the pages in order.
 * A form feed ends the line it interrupts and starts a new page.
 */
#include "pipeline.h"

#include <stdlib.h>
#include <string.h>

/* ---- characters to Windows-1252 ---------------------------------------------------- */

/* Windows-1252 codes 0x80 to 0x9F and the characters they stand for; 0: no character. */
static const uint16_t winansi_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, /* 80-87 */
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      /* 88-8F */
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90-97 */
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, /* 98-9F */
};

/* Characters Windows-1252 lacks that have a plain stand-in in it, in character order.
 * An empty stand-in shows the character as nothing. The spaces U+2000 to U+200A and the
 * box-drawing characters U+2500 to U+257F are ranges of their own (stand_in below). */
static const struct {
  uint16_t character;
  char codes[T2P_MAX_CODES + 1];
} stand_ins[] = {
    {0x02BC, "'"},   /* modifier letter apostrophe */
    {0x200B, ""},    /* zero-width space */
    {0x200C, ""},    /* zero-width non-joiner */
    {0x200D, ""},    /* zero-width joiner */
    {0x2010, "-"},   /* hyphen (man pages break words with it) */
    {0x2011, "-"},   /* non-breaking hyphen */
    {0x2012, "-"},   /* figure dash */
    {0x2015, "-"},   /* horizontal bar */
    {0x2016, "||"},  /* double vertical line */
    {0x201B, "'"},   /* single high-reversed-9 quotation mark */
    {0x201F, "\""},  /* double high-reversed-9 quotation mark */
    {0x2024, "."},   /* one dot leader */
    {0x2025, ".."},  /* two dot leader */
    {0x202F, " "},   /* narrow no-break space */
    {0x2032, "'"},   /* prime */
    {0x2033, "\""},  /* double prime */
    {0x2034, "'''"}, /* triple prime */
    {0x2035, "`"},   /* reversed prime */
    {0x2043, "-"},   /* hyphen bullet */
    {0x2044, "/"},   /* fraction slash */
    {0x205F, " "},   /* medium mathematical space */
    {0x2060, ""},    /* word joiner */
    {0x2190, "<-"},  /* arrows */
    {0x2191, "^"},   {0x2192, "->"}, {0x2193, "v"},   {0x2194, "<->"},
    {0x21D0, "<="},  {0x21D2, "=>"}, {0x21D4, "<=>"}, {0x2212, "-"}, /* minus sign */
    {0x2215, "/"},                                                   /* division slash */
    {0x2216, "\\"},                                                  /* set minus */
    {0x2217, "*"},                                                   /* asterisk operator */
    {0x2223, "|"},                                                   /* divides */
    {0x2225, "||"},                                                  /* parallel to */
    {0x2236, ":"},                                                   /* ratio */
    {0x223C, "~"},                                                   /* tilde operator */
    {0x2260, "!="},  {0x2261, "=="}, {0x2264, "<="},  {0x2265, ">="},
    {0x226A, "<<"},  {0x226B, ">>"}, {0x2329, "<"}, /* angle brackets */
    {0x232A, ">"},   {0x239B, "/"}, /* pieces of tall parentheses, brackets and braces */
    {0x239C, "|"},   {0x239D, "\\"}, {0x239E, "\\"},  {0x239F, "|"},
    {0x23A0, "/"},   {0x23A1, "+"},  {0x23A2, "|"},   {0x23A3, "+"},
    {0x23A4, "+"},   {0x23A5, "|"},  {0x23A6, "+"},   {0x23A7, "+"},
    {0x23A8, "{"},   {0x23A9, "+"},  {0x23AA, "|"}, /* groff draws a vertical bar between others
                                                       with it */
    {0x23AB, "+"},   {0x23AC, "}"},  {0x23AD, "+"},   {0x23AE, "|"},
    {0x27E8, "<"},                  /* mathematical angle brackets (groff's \(la and \(ra) */
    {0x27E9, ">"},   {0x3000, " "}, /* ideographic space */
    {0xFB00, "ff"},                 /* ligatures */
    {0xFB01, "fi"},  {0xFB02, "fl"}, {0xFB03, "ffi"}, {0xFB04, "ffl"},
    {0xFEFF, ""}, /* zero-width no-break space (a byte-order mark inside the text) */
};

/* A box-drawing character by its shape: horizontal lines (whole, dashed, double, half)
 * become '-', vertical ones '|', corners, joints, crossings and diagonals '+'. */
static unsigned char box_drawing(uint32_t character) {
  static const uint16_t horizontal[] = {0x2500, 0x2501, 0x2504, 0x2505, 0x2508,
                                        0x2509, 0x254C, 0x254D, 0x2550, 0x2574,
                                        0x2576, 0x2578, 0x257A, 0x257C, 0x257E};
  static const uint16_t vertical[] = {0x2502, 0x2503, 0x2506, 0x2507, 0x250A,
                                      0x250B, 0x254E, 0x254F, 0x2551, 0x2575,
                                      0x2577, 0x2579, 0x257B, 0x257D, 0x257F};
  size_t i;
  for (i = 0; i < sizeof horizontal / sizeof horizontal[0]; i++) {
    if (horizontal[i] == character) return '-';
    if (vertical[i] == character) return '|';
  }
  return '+';
}

/* The stand-in of a character, or NULL when it has none. */
static const char *stand_in(uint32_t character) {
  size_t low = 0, high = sizeof stand_ins / sizeof stand_ins[0];
  if (character >= 0x2000 && character <= 0x200A) return " "; /* spaces of every width */
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (stand_ins[middle].character == character) return stand_ins[middle].codes;
    if (stand_ins[middle].character < character) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return NULL;
}

int t2p_is_combining_mark(uint32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 || c == 0x05C4 ||
         c == 0x05C5 || c == 0x05C7 || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

int t2p_character_codes(uint32_t character, unsigned char codes[T2P_MAX_CODES]) {
  const char *text;
  int i, n;
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) { /* controls */
    codes[0] = '?';
    return 1;
  }
  if (character <= 0xFF) {
    codes[0] = (unsigned char)character;
    return 1;
  }
  for (i = 0; i < 32; i++) {
    if (winansi_high[i] == character) {
      codes[0] = (unsigned char)(0x80 + i);
      return 1;
    }
  }
  if (character >= 0x2500 && character <= 0x257F) {
    codes[0] = box_drawing(character);
    return 1;
  }
  text = stand_in(character);
  if (text != NULL) {
    for (n = 0; text[n] != '\0'; n++) codes[n] = (unsigned char)text[n];
    return n;
  }
  if (t2p_is_combining_mark(character)) return 0;
  codes[0] = '?';
  return 1;
}

/* The letters of Windows-1252 that are a base letter with one combining mark, by mark:
 * bases[i] with the mark is codes[i]. */
static const struct {
  uint16_t mark;
  char bases[13];
  unsigned char codes[12];
} compositions[] = {
    {0x0300, "AEIOUaeiou", {0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xE0, 0xE8, 0xEC, 0xF2, 0xF9}},
    {0x0301,
     "AEIOUYaeiouy",
     {0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDD, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD}},
    {0x0302, "AEIOUaeiou", {0xC2, 0xCA, 0xCE, 0xD4, 0xDB, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB}},
    {0x0303, "ANOano", {0xC3, 0xD1, 0xD5, 0xE3, 0xF1, 0xF5}},
    {0x0308,
     "AEIOUYaeiouy",
     {0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0x9F, 0xE4, 0xEB, 0xEF, 0xF6, 0xFC, 0xFF}},
    {0x030A, "Aa", {0xC5, 0xE5}},               /* ring above */
    {0x030C, "SZsz", {0x8A, 0x8E, 0x9A, 0x9E}}, /* caron */
    {0x0327, "Cc", {0xC7, 0xE7}},               /* cedilla */
};

unsigned char t2p_compose(unsigned char base, uint32_t mark) {
  size_t i;
  for (i = 0; i < sizeof compositions / sizeof compositions[0]; i++) {
    const char *found;
    if (compositions[i].mark != mark) continue;
    found = base != 0 ? strchr(compositions[i].bases, base) : NULL;
    return found != NULL ? compositions[i].codes[found - compositions[i].bases] : 0;
  }
  return 0;
}

/* ---- UTF-8 ------------------------------------------------------------------------- */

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

/* Where the reader is in an escape sequence. Everything from the ESC to the sequence's
 * end is dropped. A character that cannot belong to the sequence (a control, anything
 * outside ASCII) ends it early and is taken as text again; a string (ESC ]) takes any
 * character up to its end. A line end or form feed ends every sequence. */
enum escape_state {
  PLAIN,         /* text */
  ESCAPE,        /* after ESC */
  CONTROL_SEQ,   /* ESC [ parameters and intermediates, up to a final byte 0x40 to 0x7E */
  INTERMEDIATE,  /* ESC and bytes 0x20 to 0x2F, up to a final byte 0x30 to 0x7E */
  CONTROL_STR,   /* ESC ] (and ESC P, X, ^, _) up to BEL or ESC \, within the line */
  STRING_ESCAPE, /* ESC inside such a string */
};

struct builder {
  const struct t2p_settings *settings;
  struct t2p_layout *out;
  size_t line_start; /* the first cell of the input line being built */
  size_t cursor;     /* where the next code goes: out->cells, or before after backspace */
  int continuation;  /* the line is the rest of one that a form feed cut: no number */
  int page_lines;    /* lines on the current page so far */
  int break_pending; /* a form feed asked for a new page before the next line */
  enum escape_state escape;
  size_t number_width; /* digits of the line numbers; 0: none */
  size_t numbered;     /* input lines numbered so far */
  /* Which cells of the line continue a character of several codes (a stand-in such as
   * "->"), so that a backspace steps back over the whole character: joined[k] for the
   * cell line_start + k, set up to joined_end (0 beyond), only once a line has one. */
  unsigned char *joined;
  size_t joined_room, joined_end;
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

/* Makes room for n more cells (and their attributes, once there are any). */
static int cell_room(struct builder *b, size_t n) {
  struct t2p_layout *l = b->out;
  size_t room;
  if (l->text_room - l->cells >= n) return 0;
  room = l->text_room;
  if (grow((void **)&l->text, &l->text_room, l->cells + n, 1) < 0) return -1;
  if (l->attributes != NULL) {
    unsigned char *moved = realloc(l->attributes, l->text_room);
    if (moved == NULL) {
      l->text_room = room; /* text is larger than needed, never smaller */
      return -1;
    }
    l->attributes = moved;
  }
  return 0;
}

/* Gives the cell at index attribute bits, making the attributes on first use. */
static int add_attributes(struct builder *b, size_t index, unsigned bits) {
  struct t2p_layout *l = b->out;
  if (l->attributes == NULL) {
    l->attributes = calloc(l->text_room, 1);
    if (l->attributes == NULL) return -1;
  }
  l->attributes[index] |= (unsigned char)bits;
  return 0;
}

/* Appends n cells of one code, with no attributes, at the end of the text. */
static int append_cells(struct builder *b, unsigned char code, size_t n) {
  struct t2p_layout *l = b->out;
  if (cell_room(b, n) < 0) return -1;
  memset(l->text + l->cells, code, n);
  if (l->attributes != NULL) memset(l->attributes + l->cells, 0, n);
  l->cells += n;
  return 0;
}

/* Whether the cell at index continues the character before it. */
static int is_joined(const struct builder *b, size_t index) {
  size_t k = index - b->line_start;
  return k < b->joined_end && b->joined[k] != 0;
}

/* Records whether the cell at index continues the character before it. */
static int set_joined(struct builder *b, size_t index, int joined) {
  size_t k = index - b->line_start;
  if (k >= b->joined_end) {
    if (!joined) return 0;
    if (k >= b->joined_room && grow((void **)&b->joined, &b->joined_room, k + 1, 1) < 0) return -1;
    memset(b->joined + b->joined_end, 0, k + 1 - b->joined_end);
    b->joined_end = k + 1;
  }
  b->joined[k] = (unsigned char)joined;
  return 0;
}

/* Makes the m cells of the character at index n cells, moving the rest of the line (and
 * what joined says of it) along. */
static int resize_character(struct builder *b, size_t index, size_t m, size_t n) {
  struct t2p_layout *l = b->out;
  size_t tail = l->cells - (index + m);
  size_t line = l->cells - b->line_start, k = index - b->line_start;
  size_t need = n > m ? line + (n - m) : line;
  if (n == m) return 0;
  if (n > m && cell_room(b, n - m) < 0) return -1;
  memmove(l->text + index + n, l->text + index + m, tail);
  if (l->attributes != NULL) memmove(l->attributes + index + n, l->attributes + index + m, tail);
  if (need > b->joined_room && grow((void **)&b->joined, &b->joined_room, need, 1) < 0) return -1;
  if (b->joined_end < line) memset(b->joined + b->joined_end, 0, line - b->joined_end);
  memmove(b->joined + k + n, b->joined + k + m, tail);
  b->joined_end = line - m + n;
  l->cells = l->cells - m + n;
  return 0;
}

/* Puts the n codes of one character at the cursor and moves it on. On an earlier
 * character (after a backspace) they overstrike it as a typewriter would: the same
 * character again makes it bold, over or under an underscore underlined; any other
 * character replaces it, whatever columns either takes. */
static int put_codes(struct builder *b, const unsigned char *codes, size_t n) {
  struct t2p_layout *l = b->out;
  unsigned bits = 0;
  size_t i, span = 0, at = b->cursor;
  if (at < l->cells) { /* the columns of the character overstruck */
    span = 1;
    while (at + span < l->cells && is_joined(b, at + span)) span++;
    if (span == n && memcmp(l->text + at, codes, n) == 0) {
      bits = n == 1 && codes[0] == '_' ? T2P_UNDERLINE : T2P_BOLD;
      for (i = 0; i < n; i++) {
        if (add_attributes(b, at + i, bits) < 0) return -1;
      }
      b->cursor += n;
      return 0;
    }
    if (span == 1 && l->text[at] == '_') bits = T2P_UNDERLINE;
    if (l->attributes != NULL) bits |= l->attributes[at];
    if (resize_character(b, at, span, n) < 0) return -1;
  } else if (n == 1) {
    if (append_cells(b, codes[0], 1) < 0) return -1;
    b->cursor++;
    return 0;
  } else if (cell_room(b, n) < 0) {
    return -1;
  } else {
    l->cells += n;
  }
  for (i = 0; i < n; i++) {
    l->text[at + i] = codes[i];
    if (l->attributes != NULL) l->attributes[at + i] = 0;
    if (bits != 0 && add_attributes(b, at + i, bits) < 0) return -1;
    if (set_joined(b, at + i, i > 0) < 0) return -1;
  }
  b->cursor = at + n;
  return 0;
}

/* A tab: the cursor moves on to the next multiple of the tab size in the input line;
 * spaces fill what it passes beyond the end. */
static int put_tab(struct builder *b) {
  size_t size = (size_t)b->settings->tab_size;
  size_t stop = b->line_start + ((b->cursor - b->line_start) / size + 1) * size;
  if (stop > b->out->cells && append_cells(b, ' ', stop - b->out->cells) < 0) return -1;
  b->cursor = stop;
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

/* Writes the line number field at text[at]: the number right-aligned in the number width
 * and a space, or only spaces for number 0. */
static void put_number(struct builder *b, size_t at, size_t number) {
  unsigned char *field = b->out->text + at;
  size_t i = b->number_width;
  memset(field, ' ', b->number_width + 1);
  while (number > 0 && i > 0) {
    field[--i] = (unsigned char)('0' + number % 10);
    number /= 10;
  }
}

/* Ends the input line being built with line numbers: the text is cut into pieces of the
 * columns the number field leaves, and each piece moves up, from the last one back, to
 * make room for a field in front of it: the number before the first, blanks before the
 * others. */
static int end_numbered_line(struct builder *b) {
  struct t2p_layout *l = b->out;
  size_t start = b->line_start, length = l->cells - start;
  size_t field = b->number_width + 1;
  size_t columns = (size_t)b->settings->columns;
  size_t width = columns > field ? columns - field : 1;
  size_t pieces = length == 0 ? 1 : (length + width - 1) / width;
  size_t number = b->continuation ? 0 : ++b->numbered;
  size_t i;
  if (cell_room(b, pieces * field) < 0) return -1;
  for (i = pieces; i-- > 0;) {
    size_t from = start + i * width;
    size_t piece = i + 1 < pieces ? width : length - i * width;
    size_t to = start + i * (width + field) + field;
    memmove(l->text + to, l->text + from, piece);
    if (l->attributes != NULL) {
      memmove(l->attributes + to, l->attributes + from, piece);
      memset(l->attributes + to - field, 0, field);
    }
    put_number(b, to - field, i == 0 ? number : 0);
  }
  l->cells = start + length + pieces * field;
  for (i = 0; i < pieces; i++) {
    size_t piece = i + 1 < pieces ? width : length - i * width;
    if (put_line(b, start + i * (width + field), field + piece) < 0) return -1;
  }
  return 0;
}

/* Ends the input line being built: its cells become page lines of at most the settings'
 * columns each, an empty line one empty page line. */
static int end_line(struct builder *b) {
  size_t start = b->line_start, end = b->out->cells;
  size_t columns = (size_t)b->settings->columns;
  if (b->number_width > 0) {
    if (end_numbered_line(b) < 0) return -1;
  } else {
    do {
      size_t length = end - start < columns ? end - start : columns;
      if (put_line(b, start, length) < 0) return -1;
      start += length;
    } while (start < end);
  }
  b->line_start = b->cursor = b->out->cells;
  b->joined_end = 0;
  b->continuation = 0;
  return 0;
}

/* A form feed: the next line goes on a new page. It ends the line it interrupts, whose
 * rest is a continuation; at the start of a line it only starts the page. When a page is
 * already asked for, the page between is made now, empty; a form feed at the very end
 * thus adds no page. */
static int form_feed(struct builder *b) {
  if (b->out->cells > b->line_start) {
    if (end_line(b) < 0) return -1;
    b->continuation = 1;
  }
  if (b->break_pending && new_page(b) < 0) return -1;
  b->break_pending = 1;
  return 0;
}

/* Takes one character of the text (never a line end or form feed). */
static int put_character(struct builder *b, uint32_t c) {
  unsigned char codes[T2P_MAX_CODES];
  int n;
  for (;;) {
    switch (b->escape) {
    case PLAIN:
      break;
    case ESCAPE:
      b->escape = PLAIN;
      if (c == '[') {
        b->escape = CONTROL_SEQ;
      } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        b->escape = CONTROL_STR;
      } else if (c >= 0x20 && c <= 0x2F) {
        b->escape = INTERMEDIATE;
      } else if (c < 0x30 || c > 0x7E) {
        continue; /* not a sequence after all: take c as text */
      }
      return 0;
    case CONTROL_SEQ:
      if (c >= 0x20 && c <= 0x3F) return 0;
      b->escape = PLAIN;
      if (c >= 0x40 && c <= 0x7E) return 0;
      continue;
    case INTERMEDIATE:
      if (c >= 0x20 && c <= 0x2F) return 0;
      b->escape = PLAIN;
      if (c >= 0x30 && c <= 0x7E) return 0;
      continue;
    case CONTROL_STR:
      if (c == 0x07) b->escape = PLAIN;
      if (c == 0x1B) b->escape = STRING_ESCAPE;
      return 0;
    case STRING_ESCAPE:
      if (c == '\\') {
        b->escape = PLAIN;
        return 0;
      }
      b->escape = ESCAPE; /* the ESC begins a sequence of its own */
      continue;
    }
    break;
  }
  switch (c) {
  case '\t':
    return put_tab(b);
  case '\b': /* back over one character */
    while (b->cursor > b->line_start && is_joined(b, --b->cursor)) continue;
    return 0;
  case 0x1B:
    b->escape = ESCAPE;
    return 0;
  default:
    break;
  }
  if (t2p_is_combining_mark(c)) {
    /* Onto the character before the cursor when the encoding has the letter; else the
     * mark is dropped and the letter stays as it is. */
    if (b->cursor > b->line_start) {
      unsigned char composed = t2p_compose(b->out->text[b->cursor - 1], c);
      if (composed != 0) b->out->text[b->cursor - 1] = composed;
    }
    return 0;
  }
  n = t2p_character_codes(c, codes);
  return n > 0 ? put_codes(b, codes, (size_t)n) : 0;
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
    if (c >= 0x20 && c < 0x7F && b->escape == PLAIN && b->cursor == b->out->cells) {
      /* the common case: a run of printable ASCII at the end of the line */
      struct t2p_layout *l = b->out;
      size_t end = i + 1;
      while (end < length && text[end] >= 0x20 && text[end] < 0x7F) end++;
      if (cell_room(b, end - i) < 0) return -1;
      memcpy(l->text + l->cells, text + i, end - i);
      if (l->attributes != NULL) memset(l->attributes + l->cells, 0, end - i);
      l->cells += end - i;
      b->cursor = l->cells;
      i = end;
      continue;
    }
    if (c == '\n' || c == '\r') {
      b->escape = PLAIN; /* a sequence never goes on past the line */
      if (end_line(b) < 0) return -1;
      i += c == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (c == '\f') {
      b->escape = PLAIN;
      if (form_feed(b) < 0) return -1;
      i++;
      continue;
    }
    if (raw) {
      /* A byte is its own Windows-1252 code; the five codes 0x80 to 0x9F that stand for
       * no character are taken as the controls of the same number. */
      character = c >= 0x80 && c < 0xA0 && winansi_high[c - 0x80] != 0 ? winansi_high[c - 0x80] : c;
      n = 1;
    } else {
      n = utf8_sequence(text + i, length - i, &character);
      if (n == 0) {
        character = 0xFFFD; /* not UTF-8: one '?' for the byte */
        n = 1;
      }
    }
    if (put_character(b, character) < 0) return -1;
    i += n;
  }
  /* A line end or form feed at the end of the text adds nothing. */
  if (b->out->cells > b->line_start && end_line(b) < 0) return -1;
  b->out->pages[b->out->page_count] = b->out->line_count;
  return 0;
}

/* The input lines of the text that line numbers count: one for each line end, and one
 * for text after the last line end (a form feed alone is none). A guess of the width
 * their largest number takes; the layout tells the right count afterwards. */
static size_t count_lines(const unsigned char *text, size_t length) {
  size_t count = 0, i;
  int rest = 0;
  for (i = 0; i < length; i++) {
    unsigned char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == length || text[i + 1] != '\n'))) {
      count++;
      rest = 0;
    } else if (c != '\f' && c != '\r') {
      rest = 1;
    }
  }
  return count + (size_t)rest;
}

static size_t digits(size_t number) {
  size_t n = 1;
  while (number >= 10) {
    number /= 10;
    n++;
  }
  return n;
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

static int lay_out_once(const unsigned char *text, size_t length,
                        const struct t2p_settings *settings, size_t number_width,
                        struct t2p_layout *layout, size_t *numbered) {
  struct builder b;
  int result;
  memset(&b, 0, sizeof b);
  b.settings = settings;
  b.out = layout;
  b.number_width = number_width;
  t2p_init_layout(layout);
  result = build(&b, text, length);
  free(b.joined);
  if (result < 0) {
    t2p_free_layout(layout);
    return -1;
  }
  *numbered = b.numbered;
  return 0;
}

int t2p_lay_out(const unsigned char *text, size_t length, const struct t2p_settings *settings,
                struct t2p_layout *layout) {
  size_t width = 0, numbered;
  if (settings->line_numbers) width = digits(count_lines(text, length));
  if (lay_out_once(text, length, settings, width, layout, &numbered) < 0) return -1;
  if (width > 0 && numbered > 0 && digits(numbered) != width) {
    /* Lines that turned out empty (escape sequences only) made the guess too wide. */
    t2p_free_layout(layout);
    return lay_out_once(text, length, settings, digits(numbered), layout, &numbered);
  }
  return 0;
}

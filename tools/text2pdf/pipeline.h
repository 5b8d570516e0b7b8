/* pipeline.h - the text of one input laid out as pages of lines
 *
 * The pipeline takes the bytes of one input and turns them into the lines of the pages
 * that show it, in this order:
 *   1. decoding: UTF-8 (or, with raw, Windows-1252 bytes) into characters; text in any
 *      other encoding is first turned into UTF-8 by t2p_to_utf8;
 *   2. characters into Windows-1252 codes (the font's encoding), one code per column: a
 *      character the encoding lacks becomes its plain stand-in (U+2192 "->") or '?', a
 *      combining accent is composed with the letter before it or dropped;
 *   3. controls: backspace overstrikes (bold, underline), escape sequences are dropped,
 *      any other control shows as '?';
 *   4. tabs are expanded into spaces;
 *   5. each input line (with its number in front, when asked for) is cut into page lines
 *      and those go onto pages; a form feed starts a new page.
 * It knows nothing of the library, files or messages, so tests and a fuzz target can
 * drive it directly.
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
  int columns;      /* cells (columns) to a page line, at least 1 */
  int lines;        /* lines to a page, at least 1 */
  int tab_size;     /* a tab moves on to the next multiple of this, at least 1 */
  int raw;          /* nonzero: each byte is a Windows-1252 code already; else UTF-8 */
  int line_numbers; /* nonzero: each input line begins with its number */
};

/* Attributes of a cell. */
#define T2P_BOLD 1u
#define T2P_UNDERLINE 2u

/* One line of a page: cells text[start] to text[start + length - 1] of the layout. */
struct t2p_line {
  size_t start;
  size_t length; /* at most the settings' columns (more only when line numbers leave less
                    than one column for the text) */
};

/* The pages of one input. The lines of page p are lines[pages[p]] up to, not including,
 * lines[pages[p + 1]]; a page may have no lines (a form feed right after another).
 * Every cell holds a code that has a glyph: 0x20 to 0x7E, or a code from 0x80 to 0xFF
 * that Windows-1252 defines; never a control, a tab or a line end. */
struct t2p_layout {
  unsigned char *text;       /* one Windows-1252 code per cell */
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

/* ---- the character rules, one character at a time ---------------------------------- */

#define T2P_MAX_CODES 3 /* the most codes one character becomes */

/* The Windows-1252 codes that show a character (no control, not a combining mark): its
 * own code, its stand-in, or '?'. Writes them to codes and returns how many (0: the
 * character shows as nothing, as a zero-width space does). */
int t2p_character_codes(uint32_t character, unsigned char codes[T2P_MAX_CODES]);

/* Nonzero when the character is a combining mark, set on the letter before it. */
int t2p_is_combining_mark(uint32_t character);

/* The Windows-1252 code of the letter with the code base carrying the combining mark,
 * or 0 when the encoding has no such letter. */
unsigned char t2p_compose(unsigned char base, uint32_t mark);

/* ---- other encodings --------------------------------------------------------------- */

#define T2P_NO_MEMORY (-1)
#define T2P_UNKNOWN_ENCODING (-2)

/* Turns text in the named encoding (any name iconv knows) into UTF-8 in a new heap block
 * (*utf8, *utf8_length). With a NULL encoding, text that begins with a UTF-16 byte-order
 * mark is taken as UTF-16 in that byte order (the mark itself is dropped); any other text
 * is left as it is, with *utf8 set to NULL. Bytes that are not valid in the encoding
 * become '?'. Returns 0, T2P_NO_MEMORY or T2P_UNKNOWN_ENCODING. */
int t2p_to_utf8(const char *encoding, const unsigned char *text, size_t length,
                unsigned char **utf8, size_t *utf8_length);

/* Nonzero when iconv knows the encoding (as a source to turn into UTF-8). */
int t2p_encoding_known(const char *encoding);

#ifdef __cplusplus
}
#endif

#endif

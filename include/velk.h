/*
 * velk.h - build simple PDF 1.4 documents in memory and write them to a file
 *
 * VELK makes pages of Courier text (escaped, wrapped after 80 columns, rotated text
 * boxes), colours and simple vector graphics, and writes the whole document as one
 * PDF 1.4 file whose page contents are Flate-compressed by the library's own encoder.
 *
 * Ownership. VELK_Init returns a handle to a document that owns every object in its
 * chain and every text held by those objects, until VELK_Done releases them all. The
 * VELK_DocObject pointers that the library hands out stay valid, and may be read, until
 * then; callers must not free or resize anything they point to. Texts passed in are
 * NUL-terminated byte strings that stay the caller's: the library copies what it keeps.
 *
 * Threads. Any number of threads may call the library at the same time on different
 * documents. Calls on the same document, VELK_Done included, must not overlap: the
 * caller orders them, as with any object that is not its own to share. Every result,
 * record field, text and written byte is what the same calls give on one thread. A
 * thread that compresses a page while another thread does so costs one work area of
 * about 620 KiB (634,848 bytes), made the first time that happens and released when the
 * thread ends; compressions that never overlap share the library's static one and
 * allocate nothing more. A process that forks may go on using the library in the child,
 * even when other threads were inside it at the fork; a fork waits at most for pages
 * being compressed, never for a write blocked on its file.
 *
 * Worker threads. VELK_WriteFile compresses the pages of a document with at least two
 * pages and 64 KiB of contents text on several threads at once: the calling thread and
 * the library's worker pool, which the first such write starts (never the loading of the
 * library) and which lasts until the process ends or the library is unloaded (its
 * workers are stopped and joined then). VELK_AddFont with a font file stream of at least
 * 64 KiB has a worker compress that stream at once (starting the pool, unless VELK_THREADS
 * is 1), so that the write finds it made; it is kept, at its compressed length, until
 * VELK_Done, which waits for a worker still compressing it. The file is byte for byte the one that
 * one thread writes. The pool has one worker fewer than the threads that the process may use: the
 * CPUs of its affinity mask, within its cgroup CPU quota. The environment variable VELK_THREADS=N,
 * read once when the pool would first start, caps that number at N: VELK_THREADS=1 keeps every
 * write on its calling thread, as without a pool; a value that is not a whole number of at least 1
 * is ignored. Writes on several threads share the pool: a worker starts a page only while the
 * threads in writes and the busy workers together are fewer than the cap, so the threads at work
 * stay at most the larger of the writers and the cap. Each worker keeps one work area (634,848
 * bytes); compressed pages waiting to be written are at most four per thread, beyond those that the
 * workers compress while the writer compresses a font file or ToUnicode map itself (up to 32 times
 * the stream's length in text), which wait at their compressed length. Workers block all signals
 * and print nothing. A worker that cannot get memory leaves its page to the calling thread, so the
 * pool adds no failure. A child of fork starts with no workers and makes its own at its
 * first such write; a font file that the parent's workers were compressing is compressed
 * by the child's writer.
 *
 * Cancellation. A thread may be cancelled (pthread_cancel, deferred) in VELK_WriteFile
 * only where it opens or writes the file: those system calls are cancellation points, so
 * a write blocked for ever on a pipe whose reader never reads can still be cancelled.
 * Elsewhere in the call (compressing, waiting for the workers) a cancellation waits for
 * the next of those points, or for the caller's next one after the call. The cancelled
 * call gives back everything that it took (the descriptor, its buffers and work areas,
 * the pages offered to the workers) before the thread ends; the file keeps what was
 * written, and the document stays valid, to be written again or released. No other
 * function reaches a cancellation point. Asynchronous cancellation must not be enabled
 * around a call.
 *
 * Results. Functions that return an integer return 0 (VELK_OK) on success and a small
 * negative VELK_ code on failure, with the same meaning in every function; functions
 * that return a pointer return NULL on failure. Every function that takes a handle
 * checks it first: a handle that is NULL, unreadable, or not a live document is
 * rejected with VELK_ERR_HANDLE (or NULL, or nothing for VELK_Done). Nothing is ever
 * printed: no function writes to standard output or standard error, whatever the
 * input, and the result is the only report. A closed or broken standard error makes
 * no difference to any call.
 *
 * Numbers are always written as in the C locale, whatever locale the caller has set.
 */
#ifndef VELK_H
#define VELK_H

#include <stddef.h>
#include <stdint.h>

/* Marks the exported functions while the library itself is built; empty for callers. */
#if defined(VELK_BUILDING)
#define VELK_API __attribute__((visibility("default")))
#else
#define VELK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version, written here only: the build reads these three numbers, and the string
 * (such as "1.2.3") is made from them. */
#define VELK_VERSION_MAJOR 1
#define VELK_VERSION_MINOR 0
#define VELK_VERSION_PATCH 0
#define VELK_VERSION_TEXT_(n) #n
#define VELK_VERSION_TEXT(n) VELK_VERSION_TEXT_(n)
#define VELK_VERSION_STRING                                                                        \
  VELK_VERSION_TEXT(VELK_VERSION_MAJOR)                                                            \
  "." VELK_VERSION_TEXT(VELK_VERSION_MINOR) "." VELK_VERSION_TEXT(VELK_VERSION_PATCH)

/* Result codes. */
#define VELK_OK 0               /* done */
#define VELK_ERR_HANDLE (-1)    /* handle rejected, no memory, or text while drawing paths */
#define VELK_ERR_NO_PAGE (-2)   /* no current page: VELK_StartPage was never called */
#define VELK_ERR_MODE (-3)      /* the content mode does not allow it, or switching failed */
#define VELK_ERR_BOX_EMPTY (-4) /* VELK_EmitTextBox: the text is empty (or NULL) */
#define VELK_ERR_BOX_PLACE (-5) /* VELK_EmitTextBox: the positioning line was not appended */
#define VELK_ERR_BOX_TEXT (-6)  /* VELK_EmitTextBox: the text itself was not appended */

/* Kinds of the numbered PDF objects in a document's chain. */
typedef enum VELK_ObjectKind {
  OBJ_CATALOG = 1,  /* catalog dictionary */
  OBJ_OUTLINES = 2, /* empty outline dictionary */
  OBJ_PAGES = 3,    /* page tree listing every page */
  OBJ_PAGE = 4,     /* one page; the object after it is its contents */
  OBJ_CONTENTS = 5, /* a page's contents stream */
  OBJ_PROCSET = 6,  /* procedure set; its text is the whole body */
  OBJ_FONT = 7,     /* font dictionary; its text is the dictionary's body */
  OBJ_INFO = 8      /* document information; its text is the dictionary's body */
} VELK_ObjectKind;

/* The content mode of the current page. */
typedef enum VELK_ContentMode {
  MODE_IDLE = 0, /* no text object open, no path operator since the last reset */
  MODE_TEXT = 1, /* a text object ("BT") is open */
  MODE_PATH = 2  /* path, line or line-width operators were used */
} VELK_ContentMode;

/* A document, reached only through its handle. */
typedef struct VELK_Document VELK_Document;

/* One numbered PDF object of a document. Read it; never write or free it. */
typedef struct VELK_DocObject {
  struct VELK_DocObject *next; /* next object in creation order; NULL at the tail */
  int32_t kind;                /* a VELK_ObjectKind, or any other value stored unchanged */
  int32_t number;              /* PDF object number: 1, 2, 3 ... in creation order */
  int32_t fileOffset;          /* where the object began in the last file written */
  char *text;                  /* body text appended so far, NUL-terminated; NULL if none */
  int32_t column;              /* contents only: columns filled on the current text line */
  int32_t paletteIndex;        /* contents only: last VELK_EmitColor index, -1 for none */
  /* Private bookkeeping of the library, after the fields above; do not use. */
  size_t textLength; /* strlen(text), kept so that appends need not measure */
} VELK_DocObject;

/* VELK_Init() makes a new document holding its six fixed objects (catalog, outlines,
 * page tree, procedure set, font, information), numbered 1 to 6, with compression on,
 * font 1 at size 12 and text box angle 0. Returns the handle, or NULL when memory ran
 * out (nothing is left allocated then). The library's table of live documents grows and
 * shrinks with their number, so that checking a handle takes the same time with a
 * million documents as with a few; when a larger table cannot be allocated, VELK_Init
 * still succeeds and the table stays as it was (VELK_Done likewise, for a smaller one). */
VELK_API VELK_Document *VELK_Init(void);

/* VELK_Done() releases a document with all its objects and texts. A rejected handle is
 * ignored. The handle and every VELK_DocObject pointer of the document are invalid
 * afterwards. */
VELK_API void VELK_Done(VELK_Document *doc);

/* VELK_NewObject() appends a new object of any kind to the chain, numbered one above the
 * last, and resets the content mode to MODE_IDLE (an open text object is not closed).
 * Returns the object, or NULL: handle rejected or no memory (document unchanged). */
VELK_API VELK_DocObject *VELK_NewObject(VELK_Document *doc, int32_t kind);

/* VELK_FindObject() returns the first object of the given kind at or after start,
 * following the chain; NULL when start is NULL or none is found. No handle is needed. */
VELK_API VELK_DocObject *VELK_FindObject(VELK_DocObject *start, int32_t kind);

/* VELK_AppendData() appends raw content-stream text to the current page, whatever the
 * mode. Returns 0; VELK_ERR_HANDLE when the handle is rejected, memory ran out or text is
 * NULL; VELK_ERR_NO_PAGE before the first page. */
VELK_API int32_t VELK_AppendData(VELK_Document *doc, const char *text);

/* VELK_Compress() turns compression of the contents streams on (flag non-zero) or off
 * (0) for the next VELK_WriteFile. Returns the new value, 1 or 0; VELK_ERR_HANDLE;
 * VELK_ERR_MODE while a text object is open or paths are being drawn. */
VELK_API int32_t VELK_Compress(VELK_Document *doc, int32_t flag);

/* VELK_StartPage() makes a new page and its contents object and makes it current.
 * Returns the contents object, or NULL: handle rejected or no memory (a page object
 * made before the failure stays in the chain and is written as a blank page). */
VELK_API VELK_DocObject *VELK_StartPage(VELK_Document *doc);

/* VELK_EndPage() closes an open text object ("ET"). Returns 0; VELK_ERR_HANDLE (also
 * when memory ran out); VELK_ERR_NO_PAGE. */
VELK_API int32_t VELK_EndPage(VELK_Document *doc);

/* VELK_SetFont() sets the font number (only 1 is accepted) and size (1 to 72) of the
 * next text object; other values are ignored. Returns 0; VELK_ERR_HANDLE;
 * VELK_ERR_NO_PAGE. */
VELK_API int32_t VELK_SetFont(VELK_Document *doc, int32_t number, int32_t size);

/* VELK_SetFontAngle() sets the rotation of later text boxes in whole degrees, 0 to 360;
 * other values are ignored. Returns 0; VELK_ERR_HANDLE; VELK_ERR_NO_PAGE. */
VELK_API int32_t VELK_SetFontAngle(VELK_Document *doc, int32_t degrees);

/* VELK_NewLine() starts a new text line, 12 points lower, opening a text object when
 * none is open. Returns 0; VELK_ERR_HANDLE (no memory); VELK_ERR_NO_PAGE; VELK_ERR_MODE
 * while drawing paths or when the text object could not be opened. */
VELK_API int32_t VELK_NewLine(VELK_Document *doc);

/* VELK_EmitText() writes length bytes of text, escaping ( ) \ and zero bytes, expanding
 * tabs to multiples of 4 and wrapping after 80 columns. Returns 0; VELK_ERR_HANDLE (no
 * memory, bytes NULL with a non-zero length, or while drawing paths); VELK_ERR_NO_PAGE;
 * VELK_ERR_MODE when the text object could not be opened. */
VELK_API int32_t VELK_EmitText(VELK_Document *doc, const char *bytes, uint32_t length);

/* VELK_EmitTextBox() writes a NUL-terminated text at (x, y), rotated by the angle of
 * VELK_SetFontAngle, as a complete text object of its own; the mode is MODE_IDLE after
 * it. Returns 0; VELK_ERR_HANDLE; VELK_ERR_NO_PAGE; VELK_ERR_BOX_EMPTY (empty or NULL);
 * VELK_ERR_MODE, VELK_ERR_BOX_PLACE, VELK_ERR_BOX_TEXT, VELK_ERR_HANDLE when memory ran
 * out at its successive steps. */
VELK_API int32_t VELK_EmitTextBox(VELK_Document *doc, int32_t x, int32_t y, const char *text);

/* VELK_EmitColor() sets the fill colour from the 15-entry palette (0 to 7: the corners
 * of the colour cube, red bit 2, green bit 1, blue bit 0; 8 to 14: colours 1 to 7 at half
 * intensity); an index outside 0 to 14 appends nothing, and repeating the page's last
 * index appends nothing. Returns 0; VELK_ERR_HANDLE; VELK_ERR_NO_PAGE. */
VELK_API int32_t VELK_EmitColor(VELK_Document *doc, int32_t index);

/* VELK_EmitColorRGB() and VELK_EmitStrokeColorRGB() set the fill or stroke colour from
 * components 0 to 255 (not range-checked). Return 0; VELK_ERR_HANDLE; VELK_ERR_NO_PAGE. */
VELK_API int32_t VELK_EmitColorRGB(VELK_Document *doc, int32_t red, int32_t green, int32_t blue);
VELK_API int32_t VELK_EmitStrokeColorRGB(VELK_Document *doc, int32_t red, int32_t green,
                                         int32_t blue);

/* The path operators close an open text object and put the page into MODE_PATH first.
 * VELK_EmitMoveTo() and VELK_EmitLineTo() build a path that VELK_EmitLineEnd() strokes;
 * VELK_EmitRect(), VELK_EmitCurveTo() (from the current point) and VELK_EmitCircle()
 * (four Bezier arcs) are stroked at once; VELK_EmitLineWidth() sets the line width.
 * Each returns 0; VELK_ERR_HANDLE (also no memory); VELK_ERR_NO_PAGE; VELK_ERR_MODE when
 * the open text object could not be closed. */
VELK_API int32_t VELK_EmitMoveTo(VELK_Document *doc, int32_t x, int32_t y);
VELK_API int32_t VELK_EmitLineTo(VELK_Document *doc, int32_t x, int32_t y);
VELK_API int32_t VELK_EmitLineEnd(VELK_Document *doc);
VELK_API int32_t VELK_EmitRect(VELK_Document *doc, int32_t x, int32_t y, int32_t width,
                               int32_t height);
VELK_API int32_t VELK_EmitCircle(VELK_Document *doc, int32_t x, int32_t y, int32_t radius);
VELK_API int32_t VELK_EmitCurveTo(VELK_Document *doc, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2, int32_t x3, int32_t y3);
VELK_API int32_t VELK_EmitLineWidth(VELK_Document *doc, int32_t width);

/* VELK_WriteFile() writes the whole document as a PDF 1.4 file at path (created or
 * truncated), with compressed contents streams unless VELK_Compress turned them off.
 * The file is written front to back and never repositioned, so path may also name a
 * FIFO or a pipe such as /dev/stdout; the file is the same. The document stays usable
 * and can be written again. Returns 0, or VELK_ERR_HANDLE on every failure (handle
 * rejected, path NULL or not writable, a write, flush or close failed, or the file
 * would pass 2 GiB); a failed write leaves the partial file. Writing to a pipe whose
 * reader has gone is like any write of the caller's: SIGPIPE ends the process unless
 * the caller ignores or handles it, and then the call returns VELK_ERR_HANDLE. A signal
 * that interrupts a write or the open of a FIFO (a handler installed without SA_RESTART)
 * fails nothing: the call goes on where it was. The file is opened close-on-exec, so a
 * program that another thread starts meanwhile does not inherit it. */
VELK_API int32_t VELK_WriteFile(VELK_Document *doc, const char *path);

/* ---------------------------------------------------------------------------------------
 * Beyond the base interface
 *
 * The functions below go beyond the 24 above: they are not part of the base interface,
 * and are exported under a version node of their own (VELK_1.1, which builds on the base
 * interface's VELK_1.0). A document made without them is byte for byte what the base
 * interface makes. They check their handle as the others do, report failures with the same
 * codes where the meaning is the same, and with the codes below where it is new.
 * ------------------------------------------------------------------------------------- */

#define VELK_ERR_RANGE (-7)       /* a size or position not finite or outside its range */
#define VELK_ERR_FONT (-8)        /* VELK_AddFont: not a font file that can be embedded */
#define VELK_ERR_FONT_NUMBER (-9) /* no added font has that number, or none is selected */
#define VELK_ERR_GLYPH (-10)      /* a glyph number outside the font */
#define VELK_ERR_TEXT (-11)       /* a text that is not UTF-8 */

/* Page geometry. Sizes are in points (1/72 inch) and kept to two decimals (A4 is
 * 595.28 x 841.89, Letter 612 x 792; landscape swaps them); each side must be 3 to 14,400
 * points, the sizes that PDF allows. A page's size goes into its /MediaBox; nothing else on
 * the page moves: text still starts, wraps and steps as before, at the same places.
 *
 * VELK_SetDocumentPageSize() sets the size of every page of the document that has none of
 * its own, whenever it was made; a document where it is never called has pages of 594 x 840
 * points. VELK_SetPageSize() gives the current page a size of its own. Each returns 0;
 * VELK_ERR_HANDLE (also no memory); VELK_ERR_NO_PAGE (VELK_SetPageSize before the first
 * page); VELK_ERR_RANGE, leaving the size as it was. */
VELK_API int32_t VELK_SetDocumentPageSize(VELK_Document *doc, double width, double height);
VELK_API int32_t VELK_SetPageSize(VELK_Document *doc, double width, double height);

/* Embedded fonts. A font file, TrueType or OpenType with CFF outlines, given as its bytes
 * (usually a subset that the caller made of the glyphs it needs), is embedded in the
 * document, and text is shown in it as glyph numbers together with the Unicode text that
 * they stand for: readers show the glyphs, and copying, searching and text extraction give
 * the text back. Choosing, shaping and subsetting fonts is the caller's part; the library
 * reads the font's own tables for its metrics and widths and checks every read of them.
 * Only pages that show a font name it among their resources.
 *
 * VELK_AddFont() copies the length bytes of a font file into the document and returns the
 * number of the new font: 2 for the first, 3 for the next, and so on (1 is Courier). The
 * document holds at most 64 added fonts. The font goes into the file as a Type0 font with
 * the Identity-H encoding, its descriptor, the font file as a stream (compressed when the
 * document compresses), widths of the glyphs shown and a ToUnicode map; these are five
 * objects of kind VELK_OBJ_ADDED_FONT, made at the end of the chain, whose text stays NULL.
 * A CFF font that is not CID-keyed goes in as its whole OpenType file, and a file holding
 * one is marked as PDF 1.6, the version that brought OpenType font files.
 * The content mode is left as it was. Returns the number; VELK_ERR_HANDLE (also no memory);
 * VELK_ERR_FONT for bytes that are not a font that can be embedded (NULL, truncated, tables
 * out of bounds or overlapping, absurd counts, a collection of fonts such as a .ttc, or
 * outlines other than TrueType and CFF); VELK_ERR_FONT_NUMBER when 64 fonts are added
 * already. On failure nothing is added. */
#define VELK_OBJ_ADDED_FONT 9
VELK_API int32_t VELK_AddFont(VELK_Document *doc, const void *bytes, size_t length);

/* VELK_SelectFont() chooses an added font and its size in points (1 to 1,000, kept to two
 * decimals) for the glyph runs that follow; it does not change the font of VELK_EmitText.
 * Returns 0; VELK_ERR_HANDLE; VELK_ERR_FONT_NUMBER (not the number of an added font);
 * VELK_ERR_RANGE (size). */
VELK_API int32_t VELK_SelectFont(VELK_Document *doc, int32_t number, double size);

/* VELK_EmitGlyphs() shows count glyphs of the selected font, given by their numbers in the
 * font file (glyph ids, as a shaper gives them), starting at (x, y) on the current page, in
 * points with two decimals, and advancing by the font's own widths. text is the UTF-8 text
 * that the run stands for, NUL-terminated (NULL for none). When the run has one glyph per
 * code point, glyph i stands for code point i, and that goes into the font's map from
 * glyphs to text; otherwise, or when a glyph stood for another code point before, the run
 * carries its text of its own. The run is a text object of its own, in the current fill
 * colour; an open text object is closed first, and the mode is MODE_IDLE after it. Returns 0;
 * VELK_ERR_HANDLE (also no memory, or glyphs NULL with a count); VELK_ERR_NO_PAGE;
 * VELK_ERR_FONT_NUMBER (no font selected); VELK_ERR_RANGE (x or y not finite or beyond
 * 32,767); VELK_ERR_GLYPH (a glyph number not below the font's count of glyphs);
 * VELK_ERR_TEXT. On failure nothing is appended. */
VELK_API int32_t VELK_EmitGlyphs(VELK_Document *doc, double x, double y, const uint16_t *glyphs,
                                 uint32_t count, const char *text);

/* VELK_ShowGlyphs() shows count glyphs of the selected font as VELK_EmitGlyphs() does, but
 * inside the text object that is open (the one VELK_EmitText opened), at its current
 * point: the font and size are set in the text object ("/Fn size Tf") and the glyphs are
 * shown, advancing the current point by their widths, so that text set before and after
 * flows with them and lines go on with VELK_NewLine. The text object's font is then the
 * added font: before VELK_EmitText shows more text in the same text object, set Courier
 * back with VELK_AppendData ("/F1 size Tf"). The mode stays MODE_TEXT. Returns 0;
 * VELK_ERR_HANDLE (also no memory, or glyphs NULL with a count); VELK_ERR_NO_PAGE;
 * VELK_ERR_FONT_NUMBER (no font selected); VELK_ERR_MODE (no text object is open);
 * VELK_ERR_GLYPH; VELK_ERR_TEXT. On failure nothing is appended. */
VELK_API int32_t VELK_ShowGlyphs(VELK_Document *doc, const uint16_t *glyphs, uint32_t count,
                                 const char *text);

/* Example: a page of Greek and Japanese text on A4. The caller has read two font files,
 * subsets of DejaVu Sans and Noto Sans CJK JP (dejavu, dejavu_size; noto, noto_size), and
 * has the glyph numbers of each line in those subsets from its shaper (the numbers below
 * stand for whatever the shaper gives; the README shows the whole program, with HarfBuzz
 * making the subsets and the glyphs):
 *
 *   static const uint16_t kalimera[] = {46, 68, 78, 75, 79, 63, 85, 68};  // "Καλημέρα"
 *   static const uint16_t konnichiwa[] = {15, 41, 38, 30, 36};             // "こんにちは"
 *   VELK_Document *doc = VELK_Init();
 *   int32_t greek = VELK_AddFont(doc, dejavu, dejavu_size);
 *   int32_t japanese = VELK_AddFont(doc, noto, noto_size);
 *   VELK_SetDocumentPageSize(doc, 595.28, 841.89);
 *   VELK_StartPage(doc);
 *   VELK_SelectFont(doc, greek, 24);
 *   VELK_EmitGlyphs(doc, 72, 760, kalimera, 8, "Καλημέρα");
 *   VELK_SelectFont(doc, japanese, 24);
 *   VELK_EmitGlyphs(doc, 72, 720, konnichiwa, 5, "こんにちは");
 *   VELK_WriteFile(doc, "greek_japanese.pdf");
 *   VELK_Done(doc);
 *
 * Each call's result should be checked, as everywhere. */

/* Pages compressed while the caller draws. VELK_CompressAhead() with flag non-zero has the
 * worker pool compress each page's contents once the next page has started (nothing can be
 * added to a page then), while the caller goes on with its pages, so that VELK_WriteFile
 * finds them made; the call starts the pool (unless VELK_THREADS is 1, when it does
 * nothing), so that its workers are ready when the pages come. Pages of less than 1 KiB of contents
 * text, and the last page, are left to the write, as are pages that start while the document does
 * not compress. Each stream waits at its compressed length until a write takes it (or VELK_Done,
 * which waits for the pages being compressed); the file is byte for byte the one that one thread
 * writes. Flag 0 stops it for the pages that start from then on. Returns 0;
 * VELK_ERR_HANDLE (also no memory). */
VELK_API int32_t VELK_CompressAhead(VELK_Document *doc, int32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* VELK_H */

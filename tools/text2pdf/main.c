/* velk-text2pdf - turn plain text into a PDF with the VELK library
 *
 * Every input is checked before any is read (input.c). Then each in turn is read into
 * memory, laid out as pages of lines (pipeline.c) and drawn page by page through the
 * library with its header (render.c, header.c); the finished document is written to
 * OUTPUT (output.c).
 *
 * Uses only the public header, as any caller would.
 */
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "header.h"
#include "input.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "pipeline.h"
#include "render.h"
#include "velk.h"

/* Turns the text of an input into UTF-8 in place when its encoding is another: the one
 * named by --encoding, or UTF-16 after its byte-order mark. Returns 0, or -1 when memory
 * ran out. */
static int decode_input(const char *encoding, unsigned char **text, size_t *length) {
  unsigned char *utf8;
  size_t utf8_length;
  if (t2p_to_utf8(encoding, *text, *length, &utf8, &utf8_length) != 0) return -1;
  if (utf8 != NULL) {
    free(*text);
    *text = utf8;
    *length = utf8_length;
  }
  return 0;
}

/* SOURCE_DATE_EPOCH, when set: 1 with *when set; 0 when unset; -1 after saying that it
 * is not a number of seconds. */
static int source_date(time_t *when) {
  const char *text = getenv("SOURCE_DATE_EPOCH");
  char *end;
  long long seconds;
  if (text == NULL || text[0] == '\0') return 0;
  errno = 0;
  seconds = strtoll(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
      (long long)(time_t)seconds != seconds) {
    complain("SOURCE_DATE_EPOCH is not a number of seconds since 1970: '%s'", text);
    return -1;
  }
  *when = (time_t)seconds;
  return 1;
}

/* Reads, lays out and draws one input. Returns 0, or the exit status after saying what
 * failed. Plain pages that would make a larger file than a PDF file can be are refused
 * as soon as that is known: every cell of the layout takes at least a byte of the pages'
 * contents. */
static int add_input(VELK_Document *doc, const char *input, const char *output,
                     const char *encoding, const struct t2p_settings *layout_settings,
                     const struct render_settings *render_settings) {
  struct t2p_layout layout;
  size_t *plain = render_settings->contents_bytes;
  unsigned char *text = NULL;
  size_t length = 0;
  int status = read_input(input, &text, &length);
  if (status != 0) return status;
  t2p_init_layout(&layout);
  status = !layout_settings->raw && decode_input(encoding, &text, &length) < 0
               ? -1
               : t2p_lay_out(text, length, layout_settings, &layout);
  free(text); /* the layout holds its own cells: the input's room is not needed to draw */
  if (status < 0) {
    status = -1;
  } else if (plain != NULL && *plain + layout.cells > (size_t)PDF_FILE_LIMIT) {
    status = EXIT_FAILED;
  } else if (render_layout(doc, render_settings, &layout) < 0) {
    status = -1;
  } else if (plain != NULL && *plain > (size_t)PDF_FILE_LIMIT) {
    status = EXIT_FAILED;
  }
  t2p_free_layout(&layout);
  if (status < 0) {
    complain("out of memory while building the document from %s", input_name(input));
    return EXIT_FAILED;
  }
  if (status != 0) complain_file_limit(output);
  return status;
}

int main(int argc, char **argv) {
  struct options opt;
  struct t2p_settings layout_settings;
  struct render_settings render_settings;
  struct page_header header;
  VELK_Document *doc = NULL;
  time_t *times = NULL, fixed_time = 0;
  size_t contents_bytes = 0;
  int status = parse_command_line(argc, argv, &opt);
  int fixed, k;
  if (status >= 0) return status;
  fixed = source_date(&fixed_time);
  times = malloc((size_t)opt.input_count * sizeof *times);
  if (fixed < 0) {
    status = EXIT_FAILED;
  } else if (times == NULL) {
    complain("out of memory while reading the command line");
    status = EXIT_FAILED;
  } else {
    status = check_inputs(opt.inputs, opt.input_count, opt.output, times);
  }
  if (status == 0 &&
      ((doc = VELK_Init()) == NULL || (!opt.compress && VELK_Compress(doc, 0) != 0))) {
    complain("out of memory while building the document");
    status = EXIT_FAILED;
  }

  memset(&layout_settings, 0, sizeof layout_settings);
  layout_settings.columns = opt.columns > 0 ? opt.columns : TEXT_AREA_COLUMNS(opt.font_size);
  layout_settings.lines = opt.lines > 0 ? opt.lines : TEXT_AREA_LINES(opt.font_size);
  layout_settings.tab_size = opt.tab_size;
  layout_settings.raw = opt.raw;
  layout_settings.line_numbers = opt.line_numbers;
  memset(&render_settings, 0, sizeof render_settings);
  render_settings.font_size = opt.font_size;
  render_settings.header = opt.header ? &header : NULL;
  render_settings.contents_bytes = opt.compress ? NULL : &contents_bytes;
  for (k = 0; status == 0 && k < opt.input_count; k++) {
    const char *input = opt.inputs[k];
    const char *name = opt.title != NULL ? opt.title : strcmp(input, "-") == 0 ? "stdin" : input;
    if (opt.header &&
        make_header(&header, name, fixed > 0 ? fixed_time : times[k], fixed > 0) < 0) {
      complain("out of memory while building the document from %s", input_name(input));
      status = EXIT_FAILED;
      break;
    }
    status = add_input(doc, input, opt.output, opt.encoding, &layout_settings, &render_settings);
  }
  free(times);
  free_options(&opt);
  if (status == 0) {
    catch_signals();
    status = write_output(doc, opt.output);
  }
  VELK_Done(doc);
  return status;
}

/* velk-text2pdf - turn plain text into a PDF with the VELK library
 *
 * The whole input is read into memory, laid out as pages of lines (pipeline.c), drawn
 * page by page through the library (render.c), and written through a temporary file that
 * replaces OUTPUT only once it is complete (output.c).
 *
 * Uses only the public header, as any caller would.
 */
#include <stdlib.h>

#include "input.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "pipeline.h"
#include "render.h"
#include "velk.h"

#define TAB_SIZE 8

int main(int argc, char **argv) {
  struct options opt;
  struct t2p_settings layout_settings;
  struct render_settings render_settings;
  struct t2p_layout layout;
  VELK_Document *doc;
  unsigned char *text = NULL;
  size_t length = 0;
  int status = parse_command_line(argc, argv, &opt);
  if (status >= 0) return status;
  status = read_input(opt.input, &text, &length);
  if (status != 0) return status;

  layout_settings.columns = TEXT_AREA_COLUMNS(opt.font_size);
  layout_settings.lines = opt.lines > 0 && opt.lines < TEXT_AREA_LINES(opt.font_size)
                              ? opt.lines
                              : TEXT_AREA_LINES(opt.font_size);
  layout_settings.tab_size = TAB_SIZE;
  layout_settings.raw = opt.raw;
  layout_settings.line_numbers = 0;
  render_settings.font_size = opt.font_size;
  t2p_init_layout(&layout);
  doc = VELK_Init();
  if (doc == NULL || (!opt.compress && VELK_Compress(doc, 0) != 0) ||
      t2p_lay_out(text, length, &layout_settings, &layout) < 0 ||
      render_layout(doc, &render_settings, &layout) < 0) {
    complain("out of memory while building the document from %s", input_name(opt.input));
    VELK_Done(doc);
    t2p_free_layout(&layout);
    free(text);
    return EXIT_FAILED;
  }
  t2p_free_layout(&layout);
  free(text);

  catch_signals();
  status = write_output(doc, opt.output);
  VELK_Done(doc);
  return status;
}

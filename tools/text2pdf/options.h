/* options.h - the command line of velk-text2pdf */
#ifndef TEXT2PDF_OPTIONS_H
#define TEXT2PDF_OPTIONS_H

#define MAX_LINES 60 /* lines that fit a page: the 60th baseline is at 748 - 59 * 12 = 40 */
#define DEFAULT_FONT_SIZE 10
#define MAX_FONT_SIZE 72

struct options {
  const char *input;  /* NULL or "-": standard input */
  const char *output; /* "-": standard output */
  int lines;          /* 0: as many as fit the page at the font size */
  int font_size;
  int compress;
  int raw;
};

/* Reads the command line into *opt. Returns -1 to go on, or the exit status (0 after
 * --help or --version, EXIT_USAGE after saying what is wrong). */
int parse_command_line(int argc, char **argv, struct options *opt);

#endif

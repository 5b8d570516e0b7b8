/* options.h - the command line of velk-text2pdf */
#ifndef TEXT2PDF_OPTIONS_H
#define TEXT2PDF_OPTIONS_H

#define DEFAULT_FONT_SIZE 10
#define MAX_FONT_SIZE 72
#define DEFAULT_TAB_SIZE 8
#define MAX_TAB_SIZE 16

struct options {
  const char **inputs; /* input_count names in the order given; "-": standard input */
  int input_count;     /* at least 1: with no INPUT, standard input alone */
  const char *output;  /* "-": standard output */
  const char *title;   /* NULL, or the header's name for every input */
  int header;          /* a header line on every page */
  int lines;           /* 0: as many as fit the page at the font size */
  int font_size;
  int columns; /* 0: as many as fit the page at the font size */
  int compress;
  int raw;
  int tab_size;
  int line_numbers;
  const char *encoding; /* NULL: UTF-8, or UTF-16 after its byte-order mark */
};

/* Reads the command line into *opt. Returns -1 to go on, or the exit status (0 after
 * --help or --version, EXIT_USAGE or EXIT_FAILED after saying what is wrong). On -1,
 * opt->inputs is a heap block for free_options to release. */
int parse_command_line(int argc, char **argv, struct options *opt);

void free_options(struct options *opt);

#endif

/* options.c - the command line of velk-text2pdf
 *
 * Long options are found in one table. As with getopt_long, a long option may be given by
 * any prefix of its name that no other option's name begins with (--out, --font=8), and
 * its value follows as the next argument or after '='. Options and inputs may be mixed;
 * "--" ends the options. */
#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "messages.h"
#include "pipeline.h"
#include "render.h"
#include "velk.h"

static void print_help(void) {
  fputs("Usage: " PROGRAM " [OPTION]... [INPUT]... -o OUTPUT\n"
        "Turn plain text into a PDF: Courier, 80 columns to a line, 60 lines to a page\n"
        "(at the default font size), a header line on every page. Each INPUT starts on a\n"
        "new page. With no INPUT, or when INPUT is -, read standard input; -o - writes\n"
        "the PDF to standard output.\n"
        "\n"
        "  -o, --output FILE  write the PDF to FILE (required); FILE is replaced only\n"
        "                     once the new document is complete\n"
        "      --font-size N  font size in points, 1 to 72 (default 10); the page holds\n"
        "                     floor(800 / N) columns and floor(590 / N) + 1 lines\n"
        "      --columns N    columns to a line, 1 to as many as fit (default: all)\n"
        "      --lines N      lines to a page, 1 to as many as fit (default: all)\n"
        "      --tab-size N   tab stops every N columns, 1 to 16 (default 8)\n"
        "      --line-numbers\n"
        "                     start each input line with its number\n"
        "      --encoding NAME\n"
        "                     the input's encoding, any name iconv knows (default UTF-8;\n"
        "                     without it a UTF-16 byte-order mark selects UTF-16)\n"
        "      --title TEXT   the name shown in the header, for every input\n"
        "      --no-header    no header line\n"
        "      --no-compress  write the page contents uncompressed\n"
        "      --raw          take the input bytes as Windows-1252 codes, not as UTF-8\n"
        "  -h, --help         show this help and exit\n"
        "      --version      show the version and exit\n"
        "Long options may be shortened to any prefix that names only one of them.\n"
        "\n"
        "The header shows the input's name (stdin for standard input), its modification\n"
        "time (the current time for standard input; SOURCE_DATE_EPOCH, in UTC, when it is\n"
        "set) and \"Page N of M\", counting the pages of that input.\n"
        "A line longer than the columns goes on to the next line; a form feed starts a\n"
        "new page; LF, CR LF and CR all end a line. The text is set in Windows-1252: a\n"
        "character with no code there becomes its plain stand-in (U+2010 '-', U+2192\n"
        "'->', box drawing '-', '|' or '+') or else '?', as does each byte of invalid\n"
        "input. Backspace overstrikes as on a terminal (X BS X bold, _ BS X underlined);\n"
        "escape sequences are dropped; any other control character shows as '?'.\n"
        "\n"
        "Exit status: 0 done, 1 a file could not be read or written, 2 a wrong command line.\n",
        stdout);
}

enum option_id {
  OPT_OUTPUT,
  OPT_LINES,
  OPT_COLUMNS,
  OPT_FONT_SIZE,
  OPT_TAB_SIZE,
  OPT_LINE_NUMBERS,
  OPT_ENCODING,
  OPT_TITLE,
  OPT_NO_HEADER,
  OPT_NO_COMPRESS,
  OPT_RAW,
  OPT_HELP,
  OPT_VERSION
};

struct long_option {
  const char *name; /* without the leading "--" */
  enum option_id id;
  const char *needs; /* NULL: takes no value; else what the value must be, for messages */
};

static const struct long_option long_options[] = {
    {"output", OPT_OUTPUT, "a file name"},
    {"lines", OPT_LINES, "a number of lines"},
    {"columns", OPT_COLUMNS, "a number of columns"},
    {"font-size", OPT_FONT_SIZE, "a number from 1 to 72"},
    {"tab-size", OPT_TAB_SIZE, "a number from 1 to 16"},
    {"line-numbers", OPT_LINE_NUMBERS, NULL},
    {"encoding", OPT_ENCODING, "the name of an encoding (iconv -l lists them)"},
    {"title", OPT_TITLE, "a text"},
    {"no-header", OPT_NO_HEADER, NULL},
    {"no-compress", OPT_NO_COMPRESS, NULL},
    {"raw", OPT_RAW, NULL},
    {"help", OPT_HELP, NULL},
    {"version", OPT_VERSION, NULL},
};
#define LONG_OPTION_COUNT (sizeof long_options / sizeof long_options[0])

/* --lines and --columns as given: their range depends on the font size, which may come
 * after them, so they are checked once the whole command line is read. */
static const char *given_lines, *given_columns;

/* What the value of an option must be, for messages; at most 64 bytes in room. */
static const char *needs(const struct long_option *option, const struct options *opt, char *room) {
  if (option->id == OPT_LINES) {
    sprintf(room, "a number from 1 to %d", TEXT_AREA_LINES(opt->font_size));
  } else if (option->id == OPT_COLUMNS) {
    sprintf(room, "a number from 1 to %d", TEXT_AREA_COLUMNS(opt->font_size));
  } else {
    return option->needs;
  }
  return room;
}

/* Parses a whole decimal number from low to high; -1 when the text is anything else. */
static int parse_number(const char *text, long low, long high, int *value) {
  char *end;
  long n;
  if (text[0] < '0' || text[0] > '9') return -1;
  errno = 0;
  n = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return -1;
  *value = (int)n;
  return 0;
}

/* The long option that the n bytes at name stand for: the one of exactly that name, or
 * else the only one whose name begins with them. NULL when there is none, or when several
 * begin with them (*ambiguous is set then). */
static const struct long_option *find_long_option(const char *name, size_t n, int *ambiguous) {
  const struct long_option *found = NULL;
  size_t i;
  *ambiguous = 0;
  if (n == 0) return NULL;
  for (i = 0; i < LONG_OPTION_COUNT; i++) {
    const char *candidate = long_options[i].name;
    if (strncmp(candidate, name, n) != 0) continue;
    if (candidate[n] == '\0') return &long_options[i];
    if (found != NULL) *ambiguous = 1;
    found = &long_options[i];
  }
  return *ambiguous ? NULL : found;
}

/* Says which long options begin with the n bytes at name. */
static void complain_ambiguous(const char *name, size_t n) {
  char list[256] = "";
  size_t i, used = 0;
  for (i = 0; i < LONG_OPTION_COUNT && used < sizeof list - 32; i++) {
    if (strncmp(long_options[i].name, name, n) != 0) continue;
    used += (size_t)snprintf(list + used, sizeof list - used, "%s--%s", used > 0 ? ", " : "",
                             long_options[i].name);
  }
  complain("option --%.*s is ambiguous: %s (see --help)", (int)n, name, list);
}

/* Applies one option with its value (NULL for a flag). Returns -1 to go on, or the exit
 * status. shown is how messages name the option. */
static int apply(const struct long_option *option, const char *shown, const char *value,
                 struct options *opt) {
  switch (option->id) {
  case OPT_OUTPUT:
    opt->output = value;
    break;
  case OPT_LINES:
    given_lines = value;
    break;
  case OPT_COLUMNS:
    given_columns = value;
    break;
  case OPT_TAB_SIZE:
    if (parse_number(value, 1, MAX_TAB_SIZE, &opt->tab_size) < 0) {
      complain("option %s needs %s, not '%s'", shown, option->needs, value);
      return EXIT_USAGE;
    }
    break;
  case OPT_LINE_NUMBERS:
    opt->line_numbers = 1;
    break;
  case OPT_ENCODING:
    opt->encoding = value;
    break;
  case OPT_FONT_SIZE:
    if (parse_number(value, 1, MAX_FONT_SIZE, &opt->font_size) < 0) {
      complain("option %s needs %s, not '%s'", shown, option->needs, value);
      return EXIT_USAGE;
    }
    break;
  case OPT_TITLE:
    opt->title = value;
    break;
  case OPT_NO_HEADER:
    opt->header = 0;
    break;
  case OPT_NO_COMPRESS:
    opt->compress = 0;
    break;
  case OPT_RAW:
    opt->raw = 1;
    break;
  case OPT_HELP:
    print_help();
    return 0;
  case OPT_VERSION:
    printf(PROGRAM " %s\n", VELK_VERSION_STRING);
    return 0;
  }
  return -1;
}

/* Reads the long option at argv[*i] (its value may be the next argument). Returns -1 to
 * go on, or the exit status. */
static int long_option(int argc, char **argv, int *i, struct options *opt) {
  const char *name = argv[*i] + 2;
  const char *equals = strchr(name, '=');
  size_t n = equals != NULL ? (size_t)(equals - name) : strlen(name);
  const char *value = NULL;
  char shown[32];
  int ambiguous;
  char room[64];
  const struct long_option *option = find_long_option(name, n, &ambiguous);
  if (option == NULL) {
    if (ambiguous) {
      complain_ambiguous(name, n);
    } else {
      complain("unknown option %s (see --help)", argv[*i]);
    }
    return EXIT_USAGE;
  }
  snprintf(shown, sizeof shown, "--%s", option->name);
  if (option->needs == NULL) {
    if (equals != NULL) {
      complain("option %s takes no value (see --help)", shown);
      return EXIT_USAGE;
    }
  } else if (equals != NULL) {
    value = equals + 1;
  } else if (*i + 1 < argc) {
    value = argv[++*i];
  } else {
    complain("option %s needs %s", shown, needs(option, opt, room));
    return EXIT_USAGE;
  }
  return apply(option, shown, value, opt);
}

int parse_command_line(int argc, char **argv, struct options *opt) {
  int operands_only = 0;
  int i, status;
  memset(opt, 0, sizeof *opt);
  opt->header = 1;
  opt->lines = 0; /* as many as fit */
  opt->font_size = DEFAULT_FONT_SIZE;
  opt->compress = 1;
  opt->tab_size = DEFAULT_TAB_SIZE;
  given_lines = given_columns = NULL;
  opt->inputs = malloc(((size_t)argc + 1) * sizeof *opt->inputs);
  if (opt->inputs == NULL) {
    complain("out of memory while reading the command line");
    return EXIT_FAILED;
  }
  for (i = 1; i < argc; i++) {
    const char *arg = argv[i];
    status = -1;
    if (operands_only || arg[0] != '-' || arg[1] == '\0') {
      opt->inputs[opt->input_count++] = arg;
    } else if (strcmp(arg, "--") == 0) {
      operands_only = 1;
    } else if (arg[1] == '-') {
      status = long_option(argc, argv, &i, opt);
    } else if (strcmp(arg, "-h") == 0) {
      print_help();
      status = 0;
    } else if (arg[1] == 'o') {
      if (arg[2] != '\0') {
        opt->output = arg + 2;
      } else if (i + 1 < argc) {
        opt->output = argv[++i];
      } else {
        complain("option -o needs a file name (see --help)");
        status = EXIT_USAGE;
      }
    } else {
      complain("unknown option %s (see --help)", arg);
      status = EXIT_USAGE;
    }
    if (status >= 0) {
      free_options(opt);
      return status;
    }
  }
  status = -1;
  if (opt->output == NULL) {
    complain("missing -o OUTPUT (see --help)");
    status = EXIT_USAGE;
  } else if (opt->output[0] == '\0') {
    complain("option -o needs a file name, not an empty one");
    status = EXIT_USAGE;
  } else if (given_lines != NULL &&
             parse_number(given_lines, 1, TEXT_AREA_LINES(opt->font_size), &opt->lines) < 0) {
    complain("option --lines needs a number from 1 to %d, not '%s'",
             TEXT_AREA_LINES(opt->font_size), given_lines);
    status = EXIT_USAGE;
  } else if (given_columns != NULL &&
             parse_number(given_columns, 1, TEXT_AREA_COLUMNS(opt->font_size), &opt->columns) < 0) {
    complain("option --columns needs a number from 1 to %d, not '%s'",
             TEXT_AREA_COLUMNS(opt->font_size), given_columns);
    status = EXIT_USAGE;
  } else if (opt->raw && opt->encoding != NULL) {
    complain("options --raw and --encoding exclude each other (see --help)");
    status = EXIT_USAGE;
  } else if (opt->encoding != NULL &&
             (opt->encoding[0] == '\0' || !t2p_encoding_known(opt->encoding))) {
    complain("unknown encoding '%s' (iconv -l lists them)", opt->encoding);
    status = EXIT_USAGE;
  }
  if (status >= 0) {
    free_options(opt);
    return status;
  }
  if (opt->input_count == 0) opt->inputs[opt->input_count++] = "-";
  return -1;
}

void free_options(struct options *opt) {
  free((void *)opt->inputs);
  opt->inputs = NULL;
  opt->input_count = 0;
}

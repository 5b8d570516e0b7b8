/* options.c - the command line of velk-text2pdf */
#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "messages.h"
#include "velk.h"

static void print_help(void) {
  fputs("Usage: " PROGRAM " [OPTION]... [INPUT] -o OUTPUT\n"
        "Turn plain text into a PDF: Courier, 80 columns to a line, 60 lines to a page.\n"
        "With no INPUT, or when INPUT is -, read standard input; -o - writes the PDF to\n"
        "standard output.\n"
        "\n"
        "  -o, --output FILE  write the PDF to FILE (required); FILE is replaced only\n"
        "                     once the new document is complete\n"
        "      --lines N      lines to a page, 1 to 60 (default 60)\n"
        "      --font-size N  font size in points, 1 to 72 (default 10; at 12 and above a\n"
        "                     full 80-column line runs past the right edge of the page)\n"
        "      --no-compress  write the page contents uncompressed\n"
        "      --raw          take the input bytes as they are, not as UTF-8\n"
        "  -h, --help         show this help and exit\n"
        "      --version      show the version and exit\n"
        "\n"
        "A line longer than 80 columns goes on to the next line (tabs stop every 4\n"
        "columns); a form feed starts a new page; LF, CR LF and CR all end a line.\n"
        "UTF-8 input is set in Windows-1252: each character with no code there, and\n"
        "each byte of invalid UTF-8, becomes '?'.\n"
        "\n"
        "Exit status: 0 done, 1 a file could not be read or written, 2 a wrong command line.\n",
        stdout);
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

/* Matches argv[*i] against a long option that takes a value, as "--name VALUE" or
 * "--name=VALUE". Returns 1 with *value set, 0 when it is another option, -1 when the
 * value is missing. */
static int long_value(char **argv, int argc, int *i, const char *name, const char **value) {
  size_t n = strlen(name);
  const char *arg = argv[*i];
  if (strncmp(arg, name, n) != 0) return 0;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return 1;
  }
  if (arg[n] != '\0') return 0;
  if (*i + 1 >= argc) return -1;
  *value = argv[++*i];
  return 1;
}

int parse_command_line(int argc, char **argv, struct options *opt) {
  int operands_only = 0;
  int i;
  opt->input = NULL;
  opt->output = NULL;
  opt->lines = 0; /* as many as fit */
  opt->font_size = DEFAULT_FONT_SIZE;
  opt->compress = 1;
  opt->raw = 0;
  for (i = 1; i < argc; i++) {
    const char *arg = argv[i];
    const char *value = NULL;
    int found;
    if (operands_only || arg[0] != '-' || arg[1] == '\0') {
      if (opt->input != NULL) {
        complain("more than one INPUT: %s (see --help)", arg);
        return EXIT_USAGE;
      }
      opt->input = arg;
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      operands_only = 1;
    } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      print_help();
      return 0;
    } else if (strcmp(arg, "--version") == 0) {
      printf(PROGRAM " %s\n", VELK_VERSION_STRING);
      return 0;
    } else if (strcmp(arg, "--no-compress") == 0) {
      opt->compress = 0;
    } else if (strcmp(arg, "--raw") == 0) {
      opt->raw = 1;
    } else if (strncmp(arg, "-o", 2) == 0) {
      if (arg[2] != '\0') {
        opt->output = arg + 2;
      } else if (i + 1 < argc) {
        opt->output = argv[++i];
      } else {
        complain("option -o needs a file name (see --help)");
        return EXIT_USAGE;
      }
    } else if ((found = long_value(argv, argc, &i, "--output", &value)) != 0) {
      if (found < 0) {
        complain("option --output needs a file name (see --help)");
        return EXIT_USAGE;
      }
      opt->output = value;
    } else if ((found = long_value(argv, argc, &i, "--lines", &value)) != 0) {
      if (found < 0) {
        complain("option --lines needs a number from 1 to %d", MAX_LINES);
        return EXIT_USAGE;
      }
      if (parse_number(value, 1, MAX_LINES, &opt->lines) < 0) {
        complain("option --lines needs a number from 1 to %d, not '%s'", MAX_LINES, value);
        return EXIT_USAGE;
      }
    } else if ((found = long_value(argv, argc, &i, "--font-size", &value)) != 0) {
      if (found < 0) {
        complain("option --font-size needs a number from 1 to %d", MAX_FONT_SIZE);
        return EXIT_USAGE;
      }
      if (parse_number(value, 1, MAX_FONT_SIZE, &opt->font_size) < 0) {
        complain("option --font-size needs a number from 1 to %d, not '%s'", MAX_FONT_SIZE, value);
        return EXIT_USAGE;
      }
    } else {
      complain("unknown option %s (see --help)", arg);
      return EXIT_USAGE;
    }
  }
  if (opt->output == NULL) {
    complain("missing -o OUTPUT (see --help)");
    return EXIT_USAGE;
  }
  if (opt->output[0] == '\0') {
    complain("option -o needs a file name, not an empty one");
    return EXIT_USAGE;
  }
  return -1;
}

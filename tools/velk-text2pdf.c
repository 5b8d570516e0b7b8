/* velk-text2pdf - turn plain text into a PDF with the VELK library
 *
 * The whole input is read into memory, transcoded in place from UTF-8 to the font's
 * WinAnsi encoding (Windows-1252) unless --raw is given, cut into lines and pages, and
 * written through a temporary file that replaces OUTPUT only once it is complete.
 *
 * Pagination. The library sets each line 12 points below the one before and never starts
 * a page by itself, so this tool counts lines. It cuts every input line into pieces of at
 * most 80 columns exactly where VELK_EmitText would wrap it (before a byte, once the
 * column has reached 80; a tab moves on to the next multiple of 4), and sets each piece as
 * a line of its own, so a long line can go on at the top of the next page. Since 80 is a
 * multiple of 4, a tab expands in a piece just as it would in the whole line, and the
 * library's own wrap never comes into play.
 *
 * Uses only the public header, as any caller would.
 */
#define _XOPEN_SOURCE 700 /* POSIX 2008 with realpath */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velk.h"

#define PROGRAM "velk-text2pdf"
#define COLUMNS 80   /* the library wraps a text line after this many columns */
#define TAB_STOP 4   /* and expands a tab to the next multiple of this */
#define MAX_LINES 60 /* lines that fit a page: the 60th baseline is at 748 - 59 * 12 = 40 */
#define DEFAULT_FONT_SIZE 10
#define MAX_FONT_SIZE 72

#define EXIT_FAILED 1 /* something could not be read, built or written */
#define EXIT_USAGE 2  /* the command line is wrong */

struct options {
  const char *input;  /* NULL or "-": standard input */
  const char *output; /* "-": standard output */
  int lines;
  int font_size;
  int compress;
  int raw;
};

/* ---- messages ---------------------------------------------------------------------- */

/* One line on standard error: the program's name, then what failed and on what. */
static void complain(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs(PROGRAM ": ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

static const char *input_name(const char *input) {
  return input == NULL || strcmp(input, "-") == 0 ? "standard input" : input;
}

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

/* ---- command line ------------------------------------------------------------------ */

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

/* Returns -1 to go on, or the exit status (0 after --help or --version). */
static int parse_command_line(int argc, char **argv, struct options *opt) {
  int operands_only = 0;
  int i;
  opt->input = NULL;
  opt->output = NULL;
  opt->lines = MAX_LINES;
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

/* ---- input ------------------------------------------------------------------------- */

/* Reads the whole input into a heap block (*data, *size). Returns 0, or the exit status
 * after saying what failed. */
static int read_input(const char *input, unsigned char **data, size_t *size) {
  int use_stdin = input == NULL || strcmp(input, "-") == 0;
  FILE *in = use_stdin ? stdin : fopen(input, "rb");
  unsigned char *buffer = NULL;
  size_t capacity = 0, length = 0;
  int failure = 0;
  if (in == NULL) {
    complain("cannot open %s: %s", input, strerror(errno));
    return EXIT_FAILED;
  }
  for (;;) {
    size_t got;
    if (capacity - length < 65536) {
      size_t grown = capacity < 65536 ? 131072 : capacity * 2;
      unsigned char *bigger = grown > capacity ? realloc(buffer, grown) : NULL;
      if (bigger == NULL) {
        failure = ENOMEM;
        break;
      }
      buffer = bigger;
      capacity = grown;
    }
    got = fread(buffer + length, 1, capacity - length, in);
    length += got;
    if (got == 0) {
      if (ferror(in)) failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (!use_stdin) fclose(in);
  if (failure != 0) {
    complain("cannot read %s: %s", input_name(input), strerror(failure));
    free(buffer);
    return EXIT_FAILED;
  }
  *data = buffer;
  *size = length;
  return 0;
}

/* ---- UTF-8 to WinAnsi -------------------------------------------------------------- */

/* Windows-1252 codes 0x80 to 0x9F and the characters they stand for; 0: no character. */
static const uint16_t winansi_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, /* 80-87 */
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      /* 88-8F */
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90-97 */
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, /* 98-9F */
};

/* The Windows-1252 code of a character, or '?' when it has none. Codes 0x00 to 0x7F and
 * 0xA0 to 0xFF stand for the characters of the same number. */
static unsigned char winansi_code(uint32_t character) {
  int i;
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return (unsigned char)character;
  for (i = 0; i < 32; i++) {
    if (winansi_high[i] == character) return (unsigned char)(0x80 + i);
  }
  return '?';
}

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

/* Transcodes UTF-8 to Windows-1252 in place and returns the new length. A leading
 * byte-order mark is dropped; every byte that is not part of a well-formed sequence
 * becomes one '?'. Each sequence gives at most one byte, so the output never overtakes
 * the input. */
static size_t utf8_to_winansi(unsigned char *text, size_t length) {
  size_t in = 0, out = 0;
  if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) in = 3;
  while (in < length) {
    uint32_t character;
    size_t n = utf8_sequence(text + in, length - in, &character);
    if (n == 0) {
      text[out++] = '?';
      in++;
    } else {
      text[out++] = winansi_code(character);
      in += n;
    }
  }
  return out;
}

/* ---- pages ------------------------------------------------------------------------- */

struct pager {
  VELK_Document *doc;
  int max_lines;     /* lines to a page */
  int font_size;     /* set on every page */
  int page_lines;    /* lines set on the current page so far */
  int break_pending; /* a form feed asked for a new page before the next line */
  long pages;
};

static int start_page(struct pager *p) {
  if (p->pages > 0 && VELK_EndPage(p->doc) != VELK_OK) return -1;
  if (VELK_StartPage(p->doc) == NULL) return -1;
  if (VELK_SetFont(p->doc, 1, p->font_size) != VELK_OK) return -1;
  p->pages++;
  p->page_lines = 0;
  p->break_pending = 0;
  return 0;
}

/* Sets one line of at most 80 columns, starting a new page first when the current one is
 * full or a form feed asked for one. An empty line only moves down. */
static int put_line(struct pager *p, const unsigned char *bytes, size_t length) {
  if (p->break_pending || p->page_lines == p->max_lines) {
    if (start_page(p) < 0) return -1;
  }
  if (p->page_lines > 0 && VELK_NewLine(p->doc) != VELK_OK) return -1;
  if (length > 0 && VELK_EmitText(p->doc, (const char *)bytes, (uint32_t)length) != VELK_OK)
    return -1;
  p->page_lines++;
  return 0;
}

/* A form feed: the next line goes on a new page. When one is already asked for, the page
 * between is made now, empty; a form feed at the very end thus adds no page. */
static int form_feed(struct pager *p) {
  if (p->break_pending && start_page(p) < 0) return -1;
  p->break_pending = 1;
  return 0;
}

/* Sets one input line (no line end in it) as the lines the library's wrap would make:
 * a piece ends before a byte when the column has reached 80. */
static int put_input_line(struct pager *p, const unsigned char *line, size_t length) {
  size_t start = 0, i;
  int column = 0;
  for (i = 0; i < length; i++) {
    if (column == COLUMNS) {
      if (put_line(p, line + start, i - start) < 0) return -1;
      start = i;
      column = 0;
    }
    column += line[i] == '\t' ? TAB_STOP - column % TAB_STOP : 1;
  }
  return put_line(p, line + start, length - start);
}

/* Lays the whole text out. LF, CR LF and CR end a line; a form feed ends the line it
 * interrupts and starts a new page (at the start of a line it only starts the page). A
 * line end or form feed at the end of the text adds nothing. */
static int lay_out(struct pager *p, const unsigned char *text, size_t length) {
  size_t line_start = 0, i;
  if (start_page(p) < 0) return -1; /* even empty text makes one page */
  for (i = 0; i < length; i++) {
    unsigned char c = text[i];
    if (c != '\n' && c != '\r' && c != '\f') continue;
    if (c != '\f' || i > line_start) {
      if (put_input_line(p, text + line_start, i - line_start) < 0) return -1;
    }
    if (c == '\f' && form_feed(p) < 0) return -1;
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') i++;
    line_start = i + 1;
  }
  if (line_start < length && put_input_line(p, text + line_start, length - line_start) < 0)
    return -1;
  return VELK_EndPage(p->doc) == VELK_OK ? 0 : -1;
}

/* ---- output ------------------------------------------------------------------------ */

/* The temporary file being written, removed if a signal stops the program. */
static char *volatile temp_path = NULL;

static void remove_temp_and_die(int sig) {
  char *path = temp_path;
  if (path != NULL) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void catch_signals(void) {
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction action;
  size_t i;
  memset(&action, 0, sizeof action);
  action.sa_handler = remove_temp_and_die;
  sigemptyset(&action.sa_mask);
  for (i = 0; i < sizeof signals / sizeof signals[0]; i++) sigaction(signals[i], &action, NULL);
  /* A closed pipe shows as EPIPE on the write, so that the temporary file is removed. */
  signal(SIGPIPE, SIG_IGN);
}

/* Makes an empty temporary file named after the pattern dir/.velk-text2pdf-XXXXXX with
 * the given permissions; returns its heap-allocated path, or NULL with errno set. */
static char *make_temp(const char *dir, size_t dir_length, mode_t mode) {
  static const char name[] = "/.velk-text2pdf-XXXXXX";
  char *path = malloc(dir_length + sizeof name);
  int fd, saved;
  if (path == NULL) {
    errno = ENOMEM;
    return NULL;
  }
  memcpy(path, dir, dir_length);
  memcpy(path + dir_length, name, sizeof name);
  fd = mkstemp(path);
  if (fd < 0) {
    saved = errno;
    free(path);
    errno = saved;
    return NULL;
  }
  temp_path = path;
  if (fchmod(fd, mode) != 0 || close(fd) != 0) {
    saved = errno;
    unlink(path);
    temp_path = NULL;
    free(path);
    errno = saved;
    return NULL;
  }
  return path;
}

static void drop_temp(char *path) {
  temp_path = NULL;
  unlink(path);
  free(path);
}

/* Writes the document into the temporary file at path; 0, or errno (EIO if none). */
static int write_document(VELK_Document *doc, const char *path) {
  errno = 0;
  if (VELK_WriteFile(doc, path) == VELK_OK) return 0;
  return errno != 0 ? errno : EIO;
}

/* Copies the file at path to out; 0, or errno. */
static int copy_file(const char *path, FILE *out) {
  char buffer[65536];
  FILE *in = fopen(path, "rb");
  int failure = 0;
  size_t got;
  if (in == NULL) return errno;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, got, out) != got) {
      failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (failure == 0 && ferror(in)) failure = errno != 0 ? errno : EIO;
  fclose(in);
  if (failure == 0 && fflush(out) != 0) failure = errno != 0 ? errno : EIO;
  return failure;
}

static mode_t new_file_mode(void) {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

/* Writes the document to a stream: through a temporary file, since the library writes to
 * a path; that file is removed afterwards. */
static int write_to_stream(VELK_Document *doc, FILE *out, const char *shown) {
  const char *dir = getenv("TMPDIR");
  char *temp;
  int failure;
  if (dir == NULL || dir[0] == '\0') dir = "/tmp";
  temp = make_temp(dir, strlen(dir), 0600);
  if (temp == NULL) {
    complain("cannot create a temporary file in %s: %s", dir, strerror(errno));
    return EXIT_FAILED;
  }
  failure = write_document(doc, temp);
  if (failure != 0) {
    complain("cannot write a temporary file in %s: %s", dir, strerror(failure));
  } else if ((failure = copy_file(temp, out)) != 0) {
    complain("cannot write %s: %s", shown, strerror(failure));
  }
  drop_temp(temp);
  return failure != 0 ? EXIT_FAILED : 0;
}

/* Writes the document to a temporary file in the folder of target and renames it over
 * target; on failure removes it and leaves target as it was. Messages name shown. */
static int replace_file(VELK_Document *doc, const char *target, const char *shown, mode_t mode) {
  const char *slash = strrchr(target, '/');
  char *temp;
  int failure;
  if (slash == NULL) {
    temp = make_temp(".", 1, mode);
  } else {
    temp = make_temp(target, slash == target ? 0 : (size_t)(slash - target), mode);
  }
  if (temp == NULL) {
    complain("cannot write %s: %s", shown, strerror(errno));
    return EXIT_FAILED;
  }
  failure = write_document(doc, temp);
  if (failure == 0 && rename(temp, target) != 0) failure = errno;
  if (failure != 0) {
    complain("cannot write %s: %s", shown, strerror(failure));
    drop_temp(temp);
    return EXIT_FAILED;
  }
  temp_path = NULL;
  free(temp);
  return 0;
}

/* Writes the document to OUTPUT. A regular file (or a new one) is written beside it as a
 * temporary file, which is then renamed over it: OUTPUT is either the old file or the whole
 * new one. A symbolic link to a regular file stays, and the file it names is replaced.
 * Something else that exists, such as a device or a pipe, is written into. */
static int write_output(VELK_Document *doc, const char *output) {
  struct stat st;
  mode_t mode;
  int status;
  char *resolved = NULL;
  if (strcmp(output, "-") == 0) return write_to_stream(doc, stdout, "standard output");
  if (stat(output, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      complain("cannot write %s: %s", output, strerror(EISDIR));
      return EXIT_FAILED;
    }
    if (!S_ISREG(st.st_mode)) {
      FILE *out = fopen(output, "wb");
      if (out == NULL) {
        complain("cannot write %s: %s", output, strerror(errno));
        return EXIT_FAILED;
      }
      status = write_to_stream(doc, out, output);
      if (fclose(out) != 0 && status == 0) {
        complain("cannot write %s: %s", output, strerror(errno));
        status = EXIT_FAILED;
      }
      return status;
    }
    mode = st.st_mode & 0777; /* the replacement keeps the old file's permissions */
    if (lstat(output, &st) == 0 && S_ISLNK(st.st_mode)) {
      resolved = realpath(output, NULL);
      if (resolved == NULL) {
        complain("cannot write %s: %s", output, strerror(errno));
        return EXIT_FAILED;
      }
    }
  } else {
    mode = new_file_mode();
  }
  status = replace_file(doc, resolved != NULL ? resolved : output, output, mode);
  free(resolved);
  return status;
}

/* ---- main -------------------------------------------------------------------------- */

int main(int argc, char **argv) {
  struct options opt;
  struct pager pager;
  unsigned char *text = NULL;
  size_t length = 0;
  int status = parse_command_line(argc, argv, &opt);
  if (status >= 0) return status;
  status = read_input(opt.input, &text, &length);
  if (status != 0) return status;
  if (!opt.raw) length = utf8_to_winansi(text, length);

  memset(&pager, 0, sizeof pager);
  pager.max_lines = opt.lines;
  pager.font_size = opt.font_size;
  pager.doc = VELK_Init();
  if (pager.doc == NULL || (!opt.compress && VELK_Compress(pager.doc, 0) != 0) ||
      lay_out(&pager, text, length) < 0) {
    complain("out of memory while building the document from %s", input_name(opt.input));
    VELK_Done(pager.doc);
    free(text);
    return EXIT_FAILED;
  }
  free(text);

  catch_signals();
  status = write_output(pager.doc, opt.output);
  VELK_Done(pager.doc);
  return status;
}

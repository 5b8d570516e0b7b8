/* input.c - the inputs: checked before anything is read, then read one at a time */
#define _XOPEN_SOURCE 700 /* POSIX 2008: fstat, open */

#include "input.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

static int is_stdin(const char *input) {
  return strcmp(input, "-") == 0;
}

/* The regular file that OUTPUT would replace, if there is one: 1 with *st set, else 0. */
static int output_file(const char *output, struct stat *st) {
  if (strcmp(output, "-") == 0) {
    if (fstat(STDOUT_FILENO, st) != 0) return 0;
  } else if (stat(output, st) != 0) {
    return 0;
  }
  return S_ISREG(st->st_mode);
}

int check_inputs(const char *const *inputs, int count, const char *output, time_t *times) {
  struct stat out, st;
  int has_output = output_file(output, &out);
  time_t now = time(NULL);
  int k;
  for (k = 0; k < count; k++) {
    const char *input = inputs[k];
    if (is_stdin(input)) {
      if (fstat(STDIN_FILENO, &st) != 0) {
        complain("cannot read standard input: %s", strerror(errno));
        return EXIT_FAILED;
      }
      times[k] = now;
    } else {
      /* Only a regular file is opened here: opening a FIFO would wait for its writer, and
       * closing it again would leave that writer with no reader. */
      if (stat(input, &st) != 0) {
        complain("cannot open %s: %s", input, strerror(errno));
        return EXIT_FAILED;
      }
      /* A folder is refused by its type, since opening one read-only can succeed and the failure
         would show only on reading. */
      if (S_ISDIR(st.st_mode)) {
        complain("cannot read %s: %s", input, strerror(EISDIR));
        return EXIT_FAILED;
      }
      if (S_ISREG(st.st_mode)) {
        /* stat needs no read permission on the file, so only a trial open shows one that cannot be
           read. */
        int fd = open(input, O_RDONLY);
        if (fd < 0) {
          complain("cannot open %s: %s", input, strerror(errno));
          return EXIT_FAILED;
        }
        close(fd);
      }
      times[k] = st.st_mtime;
    }
    /* Device and inode together identify a file, so another spelling of the path or a hard link
       matches too. out is filled only when has_output is set, hence that test first. */
    if (has_output && S_ISREG(st.st_mode) && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
      const char *shown = strcmp(output, "-") == 0 ? "standard output" : output;
      if (is_stdin(input)) {
        complain("cannot write %s: it is standard input", shown);
      } else {
        complain("cannot write %s: it is the input %s", shown, input);
      }
      return EXIT_FAILED;
    }
  }
  return 0;
}

/* *data and *size are set only on success; an empty input still gives a block to free, with size
   0. */
int read_input(const char *input, unsigned char **data, size_t *size) {
  int use_stdin = is_stdin(input);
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
    /* Each fread gets at least 65536 bytes of room, never zero, which would look like the end.
       Capacity goes from 0 to 131072, then to 262144 once more than 65536 bytes are held. */
    if (capacity - length < 65536) {
      size_t grown = capacity < 65536 ? 131072 : capacity * 2;
      /* A doubling that wraps around counts as out of memory. When realloc fails, buffer still
         holds the old block, which is freed below. */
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
    /* A short count does not end the loop; only an empty read does, and ferror then tells a
       failure from the end. */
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

/* output.c - writing the finished document to OUTPUT
 *
 * The library writes to a path, so every document goes to a temporary file first: beside
 * a regular OUTPUT, to be renamed over it once complete, or in TMPDIR for a stream, to be
 * copied there and removed. */
#define _XOPEN_SOURCE 700 /* POSIX 2008 with realpath */

#include "output.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

/* The temporary file being written, removed if a signal stops the program. */
static char *volatile temp_path = NULL;

static void remove_temp_and_die(int sig) {
  char *path = temp_path;
  if (path != NULL) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_signals(void) {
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

/* A symbolic link to a regular file stays, and the file it names is replaced. Something
 * else that exists, such as a device or a pipe, is written into. */
int write_output(VELK_Document *doc, const char *output) {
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

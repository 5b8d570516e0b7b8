/* output.c - writing the finished document to OUTPUT
 *
 * The library writes to a path, front to back. A regular OUTPUT gets a temporary file in
 * its folder that is renamed over it once complete. Where the file system allows, that
 * file is anonymous while it is written (O_TMPFILE, written through its /proc/self/fd
 * path) and is linked under a temporary name only once complete, just before the rename,
 * so that a kill leaves nothing behind but in that instant. A pipe, FIFO, terminal or
 * device is written directly: there is nothing to keep whole there. Standard output that
 * is a regular file (or a socket), whose name is unknown, gets a copy of a temporary file
 * in TMPDIR.
 */
#define _GNU_SOURCE /* O_TMPFILE, linkat with AT_SYMLINK_FOLLOW */

#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "messages.h"

static const char temp_pattern[] = "/.velk-text2pdf-XXXXXX";

/* The named temporary file being written, removed if a signal stops the program. */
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

void complain_file_limit(const char *output) {
  complain("cannot write %s: a PDF file can be at most 2 GiB (%ld bytes)",
           strcmp(output, "-") == 0 ? "standard output" : output, PDF_FILE_LIMIT);
}

/* Writes the document to path; 0, or errno (EIO if none). */
static int write_document(VELK_Document *doc, const char *path) {
  errno = 0;
  if (VELK_WriteFile(doc, path) == VELK_OK) return 0;
  return errno != 0 ? errno : EIO;
}

/* A write that failed once the file had reached the limit failed because of it. */
static int reached_limit(int fd, const char *path) {
  struct stat st;
  if (fd >= 0 ? fstat(fd, &st) != 0 : path == NULL || stat(path, &st) != 0) return 0;
  return st.st_size >= PDF_FILE_LIMIT;
}

/* Says that writing shown failed with failure, or that it reached the limit. */
static void complain_write(const char *shown, int failure, int at_limit) {
  if (at_limit) {
    complain_file_limit(shown);
  } else {
    complain("cannot write %s: %s", shown, strerror(failure));
  }
}

/* Fills the X's at the end of path with letters and digits that differ from call to
 * call. */
static void fill_name(char *path) {
  static const char symbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long state = 0;
  char *x = path + strlen(path);
  if (state == 0) state = (unsigned long)time(NULL) ^ ((unsigned long)getpid() << 16) ^ 1u;
  while (x > path && x[-1] != '-') {
    state = state * 6364136223846793005ul + 1442695040888963407ul;
    *--x = symbols[(state >> 33) % (sizeof symbols - 1)];
  }
}

/* The path dir/.velk-text2pdf-XXXXXX, heap-allocated; NULL with errno set. */
static char *temp_name(const char *dir, size_t dir_length) {
  char *path = malloc(dir_length + sizeof temp_pattern);
  if (path == NULL) {
    errno = ENOMEM;
    return NULL;
  }
  memcpy(path, dir, dir_length);
  memcpy(path + dir_length, temp_pattern, sizeof temp_pattern);
  return path;
}

/* Makes an empty named temporary file in dir with the given permissions; returns its
 * heap-allocated path, or NULL with errno set. */
static char *make_temp(const char *dir, size_t dir_length, mode_t mode) {
  char *path = temp_name(dir, dir_length);
  int fd, saved;
  if (path == NULL) return NULL;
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

/* Writes the document to standard output that is a regular file: through a temporary
 * file in TMPDIR, so that a document that fails half-way leaves nothing of itself
 * there; that file is removed afterwards. */
static int write_to_stdout_file(VELK_Document *doc) {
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
    if (reached_limit(-1, temp)) {
      complain_file_limit("-");
    } else {
      complain("cannot write a temporary file in %s: %s", dir, strerror(failure));
    }
  } else if ((failure = copy_file(temp, stdout)) != 0) {
    complain("cannot write standard output: %s", strerror(failure));
  }
  drop_temp(temp);
  return failure != 0 ? EXIT_FAILED : 0;
}

/* Writes the document straight into path, a pipe, FIFO, terminal or device. A pipe whose
 * reader has gone ends the program by SIGPIPE, as any filter ends. */
static int write_directly(VELK_Document *doc, const char *path, const char *shown) {
  int failure;
  signal(SIGPIPE, SIG_DFL);
  failure = write_document(doc, path);
  if (failure != 0) {
    complain("cannot write %s: %s", shown, strerror(failure));
    return EXIT_FAILED;
  }
  return 0;
}

/* Writes the document to an anonymous file in dir (O_TMPFILE) and links it there under a
 * temporary name once complete. Returns that name (heap-allocated, set in temp_path),
 * or NULL: with *failure 0 when the file system has no anonymous files or they cannot be
 * linked (the caller falls back to a named file), else with *failure set (errno; -1: the
 * limit was reached). */
static char *write_anonymous(VELK_Document *doc, const char *dir, size_t dir_length, mode_t mode,
                             int *failure) {
  char *folder, *path = NULL;
  char self[64];
  int fd, tries;
  *failure = 0;
  folder = malloc(dir_length + 1);
  if (folder == NULL) return NULL;
  memcpy(folder, dir, dir_length);
  folder[dir_length] = '\0';
  fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  free(folder);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return NULL;
    *failure = errno;
    return NULL;
  }
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (fchmod(fd, mode) != 0) {
    *failure = errno;
  } else if (access(self, F_OK) != 0) {
    /* No /proc: the library could not reach the file by a path. */
    close(fd);
    return NULL;
  } else if ((*failure = write_document(doc, self)) != 0) {
    if (reached_limit(fd, NULL)) *failure = -1;
  } else if ((path = temp_name(dir, dir_length)) == NULL) {
    *failure = errno;
  } else {
    for (tries = 0;; tries++) {
      fill_name(path);
      temp_path = path;
      if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) break;
      temp_path = NULL;
      if (errno != EEXIST || tries == 100) {
        /* Some systems refuse to link a file through /proc: the caller writes a named
         * file instead, and any real trouble with the folder shows there. */
        free(path);
        path = NULL;
        break;
      }
    }
  }
  close(fd);
  return path;
}

/* Writes the document to a temporary file in the folder of target and renames it over
 * target; on failure removes it and leaves target as it was. Messages name shown. */
static int replace_file(VELK_Document *doc, const char *target, const char *shown, mode_t mode) {
  const char *slash = strrchr(target, '/');
  const char *dir = slash == NULL ? "." : slash == target ? "/" : target;
  size_t dir_length = slash == NULL || slash == target ? 1 : (size_t)(slash - target);
  char *temp;
  int failure;
  temp = write_anonymous(doc, dir, dir_length, mode, &failure);
  if (temp == NULL && failure == 0) {
    /* Named from the start, since the file system has no anonymous files. */
    temp = make_temp(dir, dir_length, mode);
    if (temp == NULL) {
      complain("cannot write %s: %s", shown, strerror(errno));
      return EXIT_FAILED;
    }
    failure = write_document(doc, temp);
    if (failure != 0 && reached_limit(-1, temp)) failure = -1;
  }
  if (temp != NULL && failure == 0 && rename(temp, target) != 0) failure = errno;
  if (failure != 0) {
    complain_write(shown, failure, failure == -1);
    if (temp != NULL) drop_temp(temp);
    return EXIT_FAILED;
  }
  temp_path = NULL;
  free(temp);
  return 0;
}

/* A symbolic link to a regular file stays, and the file it names is replaced. */
int write_output(VELK_Document *doc, const char *output) {
  struct stat st;
  mode_t mode;
  int status;
  char *resolved = NULL;
  if (strcmp(output, "-") == 0) {
    /* A socket cannot be opened by a path: it gets the copy too. */
    if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)))
      return write_to_stdout_file(doc);
    return write_directly(doc, "/dev/stdout", "standard output");
  }
  if (stat(output, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      complain("cannot write %s: %s", output, strerror(EISDIR));
      return EXIT_FAILED;
    }
    if (!S_ISREG(st.st_mode)) return write_directly(doc, output, output);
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

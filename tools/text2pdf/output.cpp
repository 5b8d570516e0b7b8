// output.cpp - writing the finished document to OUTPUT
//
// The library writes to a path, front to back. A regular OUTPUT gets a temporary file in
// its folder that is renamed over it once complete. Where the file system allows, that
// file is anonymous while it is written (O_TMPFILE, written through its /proc/self/fd
// path) and is linked under a temporary name only once complete, just before the rename,
// so that a kill leaves nothing behind but in that instant. A pipe, FIFO, terminal or
// device is written directly: there is nothing to keep whole there. Standard output that
// is a regular file (or a socket), whose name is unknown, gets a copy of a temporary file
// in TMPDIR.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "messages.h"

namespace text2pdf {
namespace {

constexpr const char kTempPattern[] = "/.velk-text2pdf-XXXXXX";

// What the signal handler needs: the named temporary file being written, removed if a
// signal stops the program. The path is a heap block of its own, set and cleared around
// the moments the file exists under that name.
struct Cleanup {
  char *volatile tempPath = nullptr;
};
Cleanup cleanup;

void RemoveTempAndDie(int sig) {
  char *path = cleanup.tempPath;
  if (path != nullptr) unlink(path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Writes the document to path; 0, or errno (EIO if none).
int WriteDocument(velk::Document &doc, const char *path) {
  errno = 0;
  if (velk::Ok(doc.WriteFile(path))) return 0;
  return errno != 0 ? errno : EIO;
}

// A write that failed once the file had reached the limit failed because of it.
bool ReachedLimit(int fd, const char *path) {
  struct stat st;
  if (fd >= 0 ? fstat(fd, &st) != 0 : path == nullptr || stat(path, &st) != 0) return false;
  return st.st_size >= kPdfFileLimit;
}

// Says that writing shown failed with failure, or that it reached the limit.
void ComplainWrite(const char *shown, int failure, bool atLimit) {
  if (atLimit) {
    ComplainFileLimit(shown);
  } else {
    Complain("cannot write %s: %s", shown, std::strerror(failure));
  }
}

// Fills the X's at the end of path with letters and digits that differ from call to call.
void FillName(char *path) {
  static const char kSymbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long state = 0;
  char *x = path + std::strlen(path);
  if (state == 0)
    state = static_cast<unsigned long>(std::time(nullptr)) ^
            (static_cast<unsigned long>(getpid()) << 16) ^ 1u;
  while (x > path && x[-1] != '-') {
    state = state * 6364136223846793005ul + 1442695040888963407ul;
    *--x = kSymbols[(state >> 33) % (sizeof kSymbols - 1)];
  }
}

// The path dir/.velk-text2pdf-XXXXXX, heap-allocated; nullptr with errno set.
char *TempName(const char *dir, std::size_t dirLength) {
  auto *path = static_cast<char *>(std::malloc(dirLength + sizeof kTempPattern));
  if (path == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(path, dir, dirLength);
  std::memcpy(path + dirLength, kTempPattern, sizeof kTempPattern);
  return path;
}

// Makes an empty named temporary file in dir, readable and writable by its owner alone
// while it is written (its final permissions, which may forbid writing, come once it is
// complete); returns its heap-allocated path, or nullptr with errno set.
char *MakeTemp(const char *dir, std::size_t dirLength) {
  char *path = TempName(dir, dirLength);
  if (path == nullptr) return nullptr;
  const int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    std::free(path);
    errno = saved;
    return nullptr;
  }
  cleanup.tempPath = path;
  // Writable whatever the umask: the library opens the file again by its name.
  if (fchmod(fd, 0600) != 0 || close(fd) != 0) {
    const int saved = errno;
    unlink(path);
    cleanup.tempPath = nullptr;
    std::free(path);
    errno = saved;
    return nullptr;
  }
  return path;
}

void DropTemp(char *path) {
  cleanup.tempPath = nullptr;
  unlink(path);
  std::free(path);
}

// Copies the file at path to out; 0, or errno.
int CopyFile(const char *path, std::FILE *out) {
  char buffer[65536];
  std::FILE *in = std::fopen(path, "rbe");
  if (in == nullptr) return errno;
  int failure = 0;
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, got, out) != got) {
      failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (failure == 0 && std::ferror(in)) failure = errno != 0 ? errno : EIO;
  std::fclose(in);
  if (failure == 0 && std::fflush(out) != 0) failure = errno != 0 ? errno : EIO;
  return failure;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the document to standard output through a temporary file in TMPDIR, copied there
// once complete: for a regular file, so that a document that fails half-way leaves nothing
// of itself there, and for anything that cannot be opened by a path. The file is removed
// afterwards. A pipe whose reader has gone ends the program by SIGPIPE, as a direct write
// into it would, once the file is removed.
int WriteThroughTempFile(velk::Document &doc, bool pipe) {
  const char *dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  char *temp = MakeTemp(dir, std::strlen(dir));
  if (temp == nullptr) {
    Complain("cannot create a temporary file in %s: %s", dir, std::strerror(errno));
    return kExitFailed;
  }
  int failure = WriteDocument(doc, temp);
  if (failure != 0) {
    if (ReachedLimit(-1, temp)) {
      ComplainFileLimit("-");
    } else {
      Complain("cannot write a temporary file in %s: %s", dir, std::strerror(failure));
    }
  } else {
    if (pipe) {
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = RemoveTempAndDie;
      sigemptyset(&action.sa_mask);
      sigaction(SIGPIPE, &action, nullptr);
    }
    if ((failure = CopyFile(temp, stdout)) != 0)
      Complain("cannot write standard output: %s", std::strerror(failure));
  }
  DropTemp(temp);
  return failure != 0 ? kExitFailed : 0;
}

// Writes the document straight into path, a pipe, FIFO, terminal or device. A pipe whose
// reader has gone ends the program by SIGPIPE, as any filter ends.
int WriteDirectly(velk::Document &doc, const char *path, const char *shown) {
  std::signal(SIGPIPE, SIG_DFL);
  const int failure = WriteDocument(doc, path);
  if (failure != 0) {
    Complain("cannot write %s: %s", shown, std::strerror(failure));
    return kExitFailed;
  }
  return 0;
}

// Writes the document to an anonymous file in dir (O_TMPFILE) and links it there under a
// temporary name once complete. Returns that name (heap-allocated, set in the cleanup
// record), or nullptr: with *failure 0 when the file system has no anonymous files or they
// cannot be linked (the caller falls back to a named file), else with *failure set (errno;
// -1: the limit was reached).
char *WriteAnonymous(velk::Document &doc, const char *dir, std::size_t dirLength, mode_t mode,
                     int *failure) {
  *failure = 0;
  const std::string folder(dir, dirLength);
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return nullptr;
    *failure = errno;
    return nullptr;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char *path = nullptr;
  if (fchmod(fd, 0600) != 0) { // writable whatever the umask, to be opened again by its path
    *failure = errno;
  } else if (access(self, F_OK) != 0) {
    // No /proc: the library could not reach the file by a path.
    close(fd);
    return nullptr;
  } else if ((*failure = WriteDocument(doc, self)) != 0) {
    if (ReachedLimit(fd, nullptr)) *failure = -1;
  } else if (fchmod(fd, mode) != 0) { // the final permissions, once nothing more is written
    *failure = errno;
  } else if ((path = TempName(dir, dirLength)) == nullptr) {
    *failure = errno;
  } else {
    for (int tries = 0;; tries++) {
      FillName(path);
      cleanup.tempPath = path;
      if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) break;
      cleanup.tempPath = nullptr;
      if (errno != EEXIST || tries == 100) {
        // Some systems refuse to link a file through /proc: the caller writes a named file
        // instead, and any real trouble with the folder shows there.
        std::free(path);
        path = nullptr;
        break;
      }
    }
  }
  close(fd);
  return path;
}

// Writes the document to a temporary file in the folder of target and renames it over
// target; on failure removes it and leaves target as it was. Messages name shown.
int ReplaceFile(velk::Document &doc, const char *target, const char *shown, mode_t mode) {
  const char *slash = std::strrchr(target, '/');
  const char *dir = slash == nullptr ? "." : slash == target ? "/" : target;
  const std::size_t dirLength =
      slash == nullptr || slash == target ? 1 : static_cast<std::size_t>(slash - target);
  int failure;
  char *temp = WriteAnonymous(doc, dir, dirLength, mode, &failure);
  if (temp == nullptr && failure == 0) {
    // Named from the start, since the file system has no anonymous files.
    temp = MakeTemp(dir, dirLength);
    if (temp == nullptr) {
      Complain("cannot write %s: %s", shown, std::strerror(errno));
      return kExitFailed;
    }
    failure = WriteDocument(doc, temp);
    if (failure != 0 && ReachedLimit(-1, temp)) failure = -1;
    if (failure == 0 && chmod(temp, mode) != 0) failure = errno;
  }
  if (temp != nullptr && failure == 0 && rename(temp, target) != 0) failure = errno;
  if (failure != 0) {
    ComplainWrite(shown, failure, failure == -1);
    if (temp != nullptr) DropTemp(temp);
    return kExitFailed;
  }
  cleanup.tempPath = nullptr;
  std::free(temp);
  return 0;
}

} // namespace

void CatchSignals() {
  static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTempAndDie;
  sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) {
    // A signal the command was started with ignored (nohup, a background job of a shell)
    // stays ignored: whoever started it asked for that.
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  // A closed pipe shows as EPIPE on the write, so that the temporary file is removed.
  std::signal(SIGPIPE, SIG_IGN);
}

int CheckOutput(const char *output) {
  if (std::strcmp(output, "-") == 0 && fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    Complain("cannot write standard output: %s", std::strerror(errno));
    return kExitFailed;
  }
  return 0;
}

void ComplainFileLimit(const char *output) {
  Complain("cannot write %s: a PDF file can be at most 2 GiB (%ld bytes)", OutputName(output),
           kPdfFileLimit);
}

// Where a symbolic link that names nothing (yet) leads: the path at the end of its chain of
// links, which does not exist. Empty when that cannot be found out (a loop of links).
std::string DanglingTarget(const char *link) {
  std::string path = link;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : std::string();
    if (!S_ISLNK(st.st_mode)) return std::string();
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::string();
    target.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  return std::string();
}

// A symbolic link to a regular file stays, and the file it names is replaced; one that
// names no file yet gets it made where it points, when that folder exists.
int WriteOutput(velk::Document &doc, const char *output) {
  struct stat st;
  if (std::strcmp(output, "-") == 0) {
    // A socket cannot be opened by a path: it gets the copy too.
    if (fstat(STDOUT_FILENO, &st) != 0) return WriteDirectly(doc, "/dev/stdout", "standard output");
    if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) return WriteThroughTempFile(doc, false);
    // Written through /dev/stdout, where that is standard output: without /proc (a chroot,
    // a mount namespace) it names nothing, or something else.
    struct stat named;
    if (stat("/dev/stdout", &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
      return WriteThroughTempFile(doc, S_ISFIFO(st.st_mode));
    return WriteDirectly(doc, "/dev/stdout", "standard output");
  }
  mode_t mode;
  char *resolved = nullptr;
  if (stat(output, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      Complain("cannot write %s: %s", output, std::strerror(EISDIR));
      return kExitFailed;
    }
    if (!S_ISREG(st.st_mode)) return WriteDirectly(doc, output, output);
    mode = st.st_mode & 0777; // the replacement keeps the old file's permissions
    if (lstat(output, &st) == 0 && S_ISLNK(st.st_mode)) {
      resolved = realpath(output, nullptr);
      if (resolved == nullptr) {
        Complain("cannot write %s: %s", output, std::strerror(errno));
        return kExitFailed;
      }
    }
  } else if (lstat(output, &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::string target = DanglingTarget(output);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    struct stat dir;
    if (target.empty()) {
      Complain("cannot write %s: %s", output, std::strerror(ELOOP));
      return kExitFailed;
    }
    if (stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      Complain("cannot write %s: it is a symbolic link to %s, in no folder that exists", output,
               target.c_str());
      return kExitFailed;
    }
    return ReplaceFile(doc, target.c_str(), output, NewFileMode());
  } else {
    mode = NewFileMode();
  }
  const int status = ReplaceFile(doc, resolved != nullptr ? resolved : output, output, mode);
  std::free(resolved);
  return status;
}

} // namespace text2pdf
